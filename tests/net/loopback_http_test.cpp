// The loopback test server itself: what it sends and what it records, over a raw socket.
#include <gtest/gtest.h>

#include <string>

#include "platform/tcp_socket.h"
#include "support/loopback_http.h"

namespace velmora::test {
namespace {

// Sends raw bytes and reads until `want` bytes arrived, a whole response (head plus its
// Content-Length) arrived when want is 0, or the peer closed. Bounded in time.
std::string Exchange(platform::TcpStream& s, const std::string& request, size_t want = 0) {
  // A failed send is only recorded here. The read below still runs, so the caller also sees what
  // did arrive.
  EXPECT_TRUE(s.SendAll(request));
  std::string got;
  static thread_local char buf[65536];
  for (int i = 0; i < 2000; ++i) {
    // With a byte count given, the result may run past it, since one receive can add up to 64 KiB;
    // callers compare with "at least".
    if (want > 0 && got.size() >= want) break;
    size_t head_end = got.find("\r\n\r\n");
    if (want == 0 && head_end != std::string::npos) {
      size_t length = 0;
      // The header name with its colon and space is 16 characters, so the digits start at at + 16.
      // For a body "hello" the length is 5 and the read ends at head_end + 4 + 5 bytes. Without
      // the header, as in a 204, length stays 0 and the blank line ends it. A match after head_end
      // is body text and is ignored.
      size_t at = got.find("Content-Length: ");
      if (at != std::string::npos && at < head_end) length = std::stoul(got.substr(at + 16));
      if (got.size() >= head_end + 4 + length) break;
    }
    // Zero ends the read, while a negative result is retried, so a quiet 50 ms does not cut a slow
    // reply short. 2000 rounds of 50 ms bound the wait at about 100 s.
    long n = s.Receive(buf, sizeof(buf), 50);
    if (n == 0) break;
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(LoopbackHttpServer, ServesScriptedResponsesOnOneKeptAliveConnectionAndRecordsRequests) {
  LoopbackHttpServer server;
  ASSERT_GT(server.Port(), 0);
  ScriptedResponse hello;
  hello.body = "hello";
  // One header name in two spellings: the check below wants both lines, in this order and with
  // their case kept, so the headers cannot be held in a map keyed by name.
  hello.headers = {{"X-Test", "a"}, {"x-test", "b"}};
  server.Route("/hello", hello);

  platform::TcpStream s;
  ASSERT_TRUE(s.ConnectLoopback(server.Port(), 1000));
  std::string first = Exchange(s, "GET /hello?x=1 HTTP/1.1\r\nHost: h\r\nUser-Agent: t\r\n\r\n");
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("Content-Length: 5\r\n"), std::string::npos);
  EXPECT_NE(first.find("X-Test: a\r\nx-test: b\r\n\r\nhello"), std::string::npos) << first;

  std::string second = Exchange(s, "GET /generate_204 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(second.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << second;
  // The absolute form that a client sends to a proxy. It has no route, hence the 404, and the
  // recorded target keeps the whole URL.
  std::string third = Exchange(s, "GET http://example.invalid/other HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(third.rfind("HTTP/1.1 404 ", 0), 0u) << third;

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].request_line, "GET /hello?x=1 HTTP/1.1");
  EXPECT_EQ(requests[0].Header("user-agent"), "t");
  EXPECT_EQ(requests[2].target, "http://example.invalid/other");
  EXPECT_EQ(server.ConnectionCount(), 1);
  for (const auto& r : requests) EXPECT_EQ(r.connection, 1);
}

TEST(LoopbackHttpServer, QueuedResponsesComeFirstAndAnEndlessBodyStreamsUntilTheClientLeaves) {
  LoopbackHttpServer server;
  ScriptedResponse endless;
  endless.endless_body = true;
  server.Enqueue(endless);

  platform::TcpStream s;
  ASSERT_TRUE(s.ConnectLoopback(server.Port(), 1000));
  // A count is needed here: this reply has no Content-Length, so with want at 0 the read would end
  // at the head. 1 << 20 is 1048576 bytes.
  std::string got = Exchange(s, "GET /any HTTP/1.1\r\n\r\n", 1 << 20);
  EXPECT_GE(got.size(), size_t{1} << 20);
  EXPECT_EQ(got.find("Content-Length"), std::string::npos);
  s.Close();
  server.Stop();  // must return although the body never ended
  EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
}  // namespace velmora::test
