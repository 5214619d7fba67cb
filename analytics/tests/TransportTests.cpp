/*
 * Runs Transport::send against a loopback HTTP server and checks its return value, the requests
 * that arrive, the pauses asked for and the lines logged. Harness passes Transport callbacks that
 * record lines and pauses, so retry delays are compared as numbers and not waited out. Where the
 * answer matters, the replies are scripted on the server before send is called. A result of true
 * means the batch is finished with, delivered or dropped; false means the caller must keep it.
 */
#include "analytics/CurlHttpSession.h"
#include "analytics/Transport.h"
#include "analytics/tests/LoopbackHttpServer.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace lanternfly;
using lanternfly::testing::LoopbackHttpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Reply = LoopbackHttpServer::Reply;

namespace {

constexpr const char* kTransportKey = "smk_Test0Key1With2A3Hyphen-4567890ab";

// Without this option the session refuses the server's plain http URL, as
// OnlyHttpsLeavesTheMachine shows with the shared session.
std::shared_ptr<HttpSession> loopbackSession() {
  return std::make_shared<CurlHttpSession>(CurlHttpSession::Options{.allowPlainHttpToLoopbackForTesting = true});
}

StrideMetricsConfiguration configFor(const std::string& url, bool debug = true) {
  return {"0b7c2a4e-5d1f-4c3a-9e8b-2f6d1a0c9e7b", kTransportKey, "lanternfly", url, 30, 100, debug};
}

// A transport whose lines and pauses the test reads; pauses take no time.
struct Harness {
  std::vector<std::string> lines;
  std::vector<double> pauses;
  // Both callbacks capture this, so the Harness must stay in place and outlive the Transport it
  // makes. The stop token is ignored here, which is why the stop test builds its Transport without
  // a Harness.
  Transport make(const StrideMetricsConfiguration& config, std::shared_ptr<HttpSession> session = loopbackSession()) {
    return Transport(
        config, std::move(session), [this](std::string_view line) { lines.emplace_back(line); },
        [this](std::chrono::duration<double> s, std::stop_token) { pauses.push_back(s.count()); });
  }
};

const nlohmann::json kBody = {{"workspace_id", "w"}, {"events", {{{"event_name", "app_launched"}}}}};

} // namespace

TEST(Transport, AnswersOfTheEndpointDecideWhetherTheBatchIsFinished) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    bool finished;
    size_t requests;
    std::vector<double> pauses;
    std::vector<std::string> lines;
  };
  // Success and 404 finish the batch after one request. 408 and 429 also stop after one request
  // but keep the batch. Other failures are tried twice, and a pause follows each failed attempt,
  // the last one included: two 500s give pauses of 0.5 and 1.5, while 503 then 200 gives only 0.5.
  const std::vector<Case> cases = {
      {"201 with empty body", {{201, ""}}, true, 1, {}, {"[StrideMetrics] flushed (status 201, 0 bytes)"}},
      {"200 with a body", {{200, "ok"}}, true, 1, {}, {"[StrideMetrics] flushed (status 200, 2 bytes)"}},
      {"404 refuses for good", {{404, "no such workspace"}}, true, 1, {},
       {"[StrideMetrics] 4xx 404, dropping batch: no such workspace"}},
      {"500 twice", {{500, ""}, {500, ""}}, false, 2, {0.5, 1.5},
       {"[StrideMetrics] 5xx 500, will retry", "[StrideMetrics] 5xx 500, will retry"}},
      {"503 then 200", {{503, ""}, {200, ""}}, true, 2, {0.5},
       {"[StrideMetrics] 5xx 503, will retry", "[StrideMetrics] flushed (status 200, 0 bytes)"}},
      {"304 reaching the transport counts as a failure", {{304, ""}, {304, ""}}, false, 2, {0.5, 1.5},
       {"[StrideMetrics] 5xx 304, will retry", "[StrideMetrics] 5xx 304, will retry"}},
      {"408 keeps the batch without retry", {{408, ""}}, false, 1, {},
       {"[StrideMetrics] 4xx 408, keeping batch for a later flush"}},
      {"429 keeps the batch without retry", {{429, ""}}, false, 1, {},
       {"[StrideMetrics] 4xx 429, keeping batch for a later flush"}},
  };
  // Each row gets its own server and harness, so request counts, pauses and lines start from
  // nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    server.script(c.replies);
    Harness harness;
    EXPECT_EQ(harness.make(configFor(server.url())).send(kBody), c.finished);
    EXPECT_EQ(server.requestCount(), c.requests);
    EXPECT_EQ(harness.pauses, c.pauses);
    EXPECT_EQ(harness.lines, c.lines);
  }
}

TEST(Transport, EveryAttemptCarriesTheKeyTypeAndIdenticalBody) {
  LoopbackHttpServer server;
  // The 500 forces a second attempt, which gives two requests to compare.
  server.script({{500, ""}, {200, ""}});
  Harness harness;
  ASSERT_TRUE(harness.make(configFor(server.url())).send(kBody));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/analytics/ingest");
    EXPECT_EQ(request.headers.at("x-stride-metrics-key"), kTransportKey);
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(request.body), kBody);
    // libcurl can add "Expect: 100-continue" to a POST by itself and then hold the body back for
    // the server's go-ahead.
    EXPECT_EQ(request.headers.count("expect"), 0u);
  }
  // Comparing raw bytes is stricter than the parsed comparison above: a change in key order or
  // spacing between attempts would show here.
  EXPECT_EQ(requests[0].body, requests[1].body);
}

TEST(Transport, NoNetworkGivesTwoTransportErrorsAndKeepsTheBatch) {
  // The inner scope ends the server before its port is used, so the address is well formed but
  // nothing listens there.
  uint16_t closedPort;
  {
    LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  Harness harness;
  EXPECT_FALSE(harness.make(configFor("http://127.0.0.1:" + std::to_string(closedPort) + "/ingest")).send(kBody));
  ASSERT_EQ(harness.lines.size(), 2u);
  // Attempts are numbered from 0. The text after the number is the error's own wording and is left
  // open.
  EXPECT_THAT(harness.lines[0], HasSubstr("[StrideMetrics] transport error attempt 0: "));
  EXPECT_THAT(harness.lines[1], HasSubstr("[StrideMetrics] transport error attempt 1: "));
  EXPECT_EQ(harness.pauses, (std::vector<double>{0.5, 1.5}));
}

TEST(Transport, WithoutDebugLoggingBehavesTheSameAndWritesNothing) {
  LoopbackHttpServer server;
  server.script({{500, ""}, {500, ""}});
  Harness harness;
  // The replies are those of the "500 twice" row, so requests and pauses must match it and only
  // the lines may be missing.
  EXPECT_FALSE(harness.make(configFor(server.url(), /*debug=*/false)).send(kBody));
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(harness.pauses, (std::vector<double>{0.5, 1.5}));
  EXPECT_THAT(harness.lines, IsEmpty());
}

TEST(Transport, BodyThatJsonCannotCarryIsDroppedWithoutARequest) {
  LoopbackHttpServer server;
  Harness harness;
  Transport transport = harness.make(configFor(server.url()));
  // The array is valid JSON but not an object, NaN has no JSON form, and the bytes ff fe are not
  // UTF-8. Sending any of them again later could not succeed, so send returns true and the batch
  // is let go.
  for (const nlohmann::json& body : {nlohmann::json::array({1, 2}), nlohmann::json{{"x", std::nan("")}},
                                     nlohmann::json{{"x", std::string("\xff\xfe")}}}) {
    EXPECT_TRUE(transport.send(body));
  }
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_THAT(harness.lines, ElementsAre("[StrideMetrics] dropping batch: payload not JSON-serializable",
                                         "[StrideMetrics] dropping batch: payload not JSON-serializable",
                                         "[StrideMetrics] dropping batch: payload not JSON-serializable"));
}

TEST(Transport, FollowsARedirectWithinTheOriginKeepingMethodKeyAndBody) {
  LoopbackHttpServer server;
  // The relative Location keeps the same origin, and a 307 requires the method and body to be
  // repeated.
  server.script({{307, "", {{"Location", "/api/analytics/ingest/v2"}}}, {200, ""}});
  Harness harness;
  EXPECT_TRUE(harness.make(configFor(server.url())).send(kBody));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/api/analytics/ingest/v2");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].headers.at("x-stride-metrics-key"), kTransportKey);
  EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST(Transport, RedirectToAnotherOriginNeverCarriesTheKeyAndKeepsTheBatch) {
  LoopbackHttpServer elsewhere;
  LoopbackHttpServer server;
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    // A redirect that is not followed counts as a failure and is retried, so each round needs the
    // same reply twice.
    server.script({{status, "", {{"Location", elsewhere.url("/steal")}}},
                   {status, "", {{"Location", elsewhere.url("/steal")}}}});
    Harness harness;
    EXPECT_FALSE(harness.make(configFor(server.url())).send(kBody));
    EXPECT_EQ(harness.lines, std::vector<std::string>(2, "[StrideMetrics] 5xx " + std::to_string(status) +
                                                             ", will retry"));
  }
  // Read after all four rounds, so a single followed redirect with any of the statuses fails the
  // test.
  EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST(Transport, OnlyHttpsLeavesTheMachine) {
  LoopbackHttpServer server;
  Harness harness;
  // The real session: no allowance for plain HTTP, not even to loopback.
  Transport transport = harness.make(configFor(server.url()), CurlHttpSession::shared());
  // The refusal is handled like a transport error: two attempts, two lines, and the batch is kept.
  EXPECT_FALSE(transport.send(kBody));
  EXPECT_EQ(server.requestCount(), 0u);
  ASSERT_EQ(harness.lines.size(), 2u);
  EXPECT_THAT(harness.lines[0], HasSubstr("only https is allowed"));

  // The testing allowance covers 127.0.0.1 only.
  Harness other;
  EXPECT_FALSE(other.make(configFor("http://localhost:" + std::to_string(server.port()) + "/x")).send(kBody));
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(Transport, KeyThatWouldSmuggleAHeaderIsNeverSent) {
  LoopbackHttpServer server;
  Harness harness;
  // CR LF ends a header line, so this key sent as it stands would add a second header, X-Injected.
  StrideMetricsConfiguration config{"w", "smk_x\r\nX-Injected: 1", "lanternfly", server.url(), 30, 100, true};
  EXPECT_FALSE(harness.make(config).send(kBody));
  EXPECT_EQ(server.requestCount(), 0u);
  // The refusal must not put the key into the log either.
  for (const auto& line : harness.lines) {
    EXPECT_THAT(line, Not(HasSubstr("smk_x")));
  }
}

TEST(Transport, StopEndsAHangingRequestAndThePausesAtOnce) {
  LoopbackHttpServer server;
  server.setFallback({200, "", {}, std::chrono::seconds(30)});
  // Built without a pause callback, so Transport's own pause is in play and has to react to the
  // stop token.
  Transport transport(configFor(server.url()), loopbackSession(), [](std::string_view) {});
  std::stop_source stop;
  auto start = std::chrono::steady_clock::now();
  // Waiting for the first request makes the stop arrive while send hangs on the reply. If no
  // request comes, the stop is still made after 5 s, so the test cannot block here.
  std::thread stopper([&] {
    server.waitForRequests(1, std::chrono::seconds(5));
    stop.request_stop();
  });
  EXPECT_FALSE(transport.send(kBody, stop.get_token()));
  stopper.join();
  // The reply is held for 30 s, so finishing within 5 s shows that the request was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
