// Network benchmark against a loopback server: the overhead MeasureUrlLatency adds to the
// server's own service time. (Real delay through cores: bench_ping_all.cpp.)
#include <benchmark/benchmark.h>

#include <chrono>

#include "net/http_client.h"
#include "platform/http_transport.h"
#include "support/loopback_http.h"

namespace velmora {
namespace {

// MeasureUrlLatency against a server that takes service_ms per answer: "overhead_ms" is the
// measured value minus that service time.
void BM_MeasureUrlLatencyOverhead(benchmark::State& state) {
  const int service_ms = static_cast<int>(state.range(0));
  test::LoopbackHttpServer server;
  test::ScriptedResponse r;
  r.status = 204;
  r.delay_ms = service_ms;
  server.Route("/generate_204", r);
  const std::string url = server.Url("/generate_204");
  double overhead = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    int ms = MeasureUrlLatency(url, "", 2000);
    if (ms < 0) {
      state.SkipWithError("measurement failed");
      break;
    }
    overhead += ms - service_ms;
    ++runs;
  }
  state.counters["overhead_ms"] = runs ? overhead / static_cast<double>(runs) : 0;
  // The same exchange without the whole-millisecond rounding: one kept-alive GET's time to the
  // headers minus the service time, averaged over 20 requests.
  auto connection = platform::OpenLatencyConnection(url, "", 2000);
  double fine = 0;
  int fine_runs = 0;
  for (int i = 0; connection && i < 20; ++i) {
    int status = 0;
    double elapsed = 0;
    if (!connection->TimedRequest(status, elapsed)) break;
    fine += elapsed - service_ms;
    ++fine_runs;
  }
  state.counters["request_overhead_ms"] = fine_runs ? fine / fine_runs : -1;
}
BENCHMARK(BM_MeasureUrlLatencyOverhead)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace velmora
