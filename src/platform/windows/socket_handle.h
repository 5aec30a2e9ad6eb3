// Sockets the client's child processes never inherit. A Winsock socket is inheritable by
// default, and the core is started with handle inheritance on (for its output pipe): a port
// test or connection open in one thread at that moment would stay bound inside the new core
// and keep another core from listening on it.
#pragma once
#include <winsock2.h>
#include <windows.h>

namespace velmora::platform {

inline SOCKET OpenPrivateSocket(int family, int type, int protocol) {
  return WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

inline SOCKET AcceptPrivate(SOCKET listener) {
  SOCKET s = accept(listener, nullptr, nullptr);
  if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

}  // namespace velmora::platform
