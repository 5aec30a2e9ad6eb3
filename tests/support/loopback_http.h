// A scripted HTTP/1.1 server on 127.0.0.1 for tests: it answers with prepared responses (status,
// headers, body, delay, endless body, keep-alive) and records every request it received.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/worker_pool.h"
#include "platform/tcp_socket.h"

namespace velmora::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ScriptedResponse {
  int status = 200;
  std::string reason;  // empty: a standard phrase for the status
  HeaderList headers;  // sent in order, after the generated ones
  std::string body;
  int delay_ms = 0;             // wait before sending anything
  bool endless_body = false;    // stream bytes until the client goes away (no length sent)
  std::string endless_block;    // what the endless body repeats (empty: 64 KiB of "x")
  bool content_length = true;   // send Content-Length for body (ignored for an endless body)
  bool close_after = false;     // close the connection after this response
  bool drop_connection = false; // close the connection without any answer
  bool chunked = false;         // send body with "Transfer-Encoding: chunked" (in pieces of 1000 bytes)
  long cut_body_at = -1;        // >= 0: send only this many body bytes, then close (the length still names all)
  bool hold_after_cut = false;  // with cut_body_at: stay silent with the connection open instead of closing
  int trickle_ms = 0;           // > 0: the body goes out one byte every trickle_ms (the head too with trickle_head)
  bool trickle_head = false;
};

struct RecordedRequest {
  std::string request_line;  // as received, without the line end
  std::string method;
  std::string target;  // origin-form "/path?q" or, sent to a proxy, absolute-form "http://host/path"
  HeaderList headers;  // in the order received, names as sent
  int connection = 0;  // 1-based number of the TCP connection it came on

  // Value of the first header with this name (ASCII case-insensitive), empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The header names in order, lower-cased.
  std::vector<std::string> HeaderNames() const;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Starts listening on 127.0.0.1 with a port the system picks; Port() is 0 when that failed.
  LoopbackHttpServer();
  ~LoopbackHttpServer();  // stops and joins every thread
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path = "/") const;
  // "127.0.0.1:PORT", the form a proxy setting takes.
  std::string HostPort() const;

  // Which response a request gets: the oldest queued one-shot response, else the handler, else
  // the route of the request's path (query and any absolute-form prefix removed), else 204 for
  // "/generate_204", else 404.
  void Enqueue(ScriptedResponse response);
  void SetHandler(Handler handler);
  void Route(const std::string& path, ScriptedResponse response);

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  int ConnectionCount() const { return connections_.load(); }

  void Stop();

 private:
  void AcceptLoop();
  void Serve(platform::TcpStream stream, int connection);
  ScriptedResponse Pick(const RecordedRequest& request);
  bool SleepUnlessStopped(int ms);

  platform::TcpListener listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  // One thread per open connection, reused by later ones: a test making thousands of short
  // connections does not start and end a thread for each.
  std::unique_ptr<WorkerPool> workers_ = std::make_unique<WorkerPool>(1024);
  std::vector<ScriptedResponse> queue_;
  Handler handler_;
  std::map<std::string, ScriptedResponse> routes_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port on which nothing listens (bound once to learn a free number, then closed).
int UnusedLoopbackPort();

}  // namespace velmora::test
