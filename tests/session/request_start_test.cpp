/*
 * Tests how ParseCurrentAnswer maps the numeric `status` of a JSON answer to a route and fills
 * RouteInfo with addresses and ports read from string fields, returning Ok, Offline or Failed.
 * Bean parses each text with cloud::ParseJson and flags JSON that fails to parse, so a broken case
 * cannot pass silently.
 */
#include "session/request_start.h"

#include <gtest/gtest.h>

#include "cloud/json_util.h"

namespace ovidra::session {
namespace {

Json::Value Bean(const char* text) {
    Json::Value v;
    EXPECT_TRUE(cloud::ParseJson(text, v)) << text;
    return v;
}

TEST(SessionRequestStart, RouteTable) {
    struct Case {
        const char* bean;
        StartResult result;
        int route;
        const char* dst_ip;
        int dst_port;
        const char* tran_ip;
        int tran_port;
        int limit_min;
    };
    // Status 3 takes devOuter over devInner, and the port "70000" is kept as its low 16 bits
    // (4464). Status 5 puts the relay address into the dst fields and leaves tran empty. A status
    // given as a text, a status of 0 or 6, a missing status and an over-long devInner all fail,
    // leaving route -1 on a fresh RouteInfo.
    const Case cases[] = {
        {R"({"status":1})", StartResult::Offline, 1, "", 0, "", 0, 0},
        {R"({"status":2,"devInner":"10.0.0.7","devPortTcp":"8000","tranIP":"1.2.3.4",)"
         R"("tranPortTcp":"9000","transVideoLong":"-1"})",
         StartResult::Ok, 2, "10.0.0.7", 8000, "1.2.3.4", 9000, -1},
        {R"({"status":3,"devOuter":"5.6.7.8","devInner":"10.0.0.7","devPortTcp":"70000",)"
         R"("tranIP":"1.2.3.4","tranPortTcp":"9000"})",
         StartResult::Ok, 3, "5.6.7.8", 70000 & 0xFFFF, "1.2.3.4", 9000, 0},
        {R"({"status":5,"tranIP":"1.2.3.4","tranPortTcp":"9001","transVideoLong":"2"})",
         StartResult::Ok, 5, "1.2.3.4", 9001, "", 0, 2},
        // Numbers past int saturate: a long relay limit stays long, it does
        // not wrap to "no limit".
        {R"({"status":5,"tranIP":"1.2.3.4","tranPortTcp":"99999999999999999999",)"
         R"("transVideoLong":"99999999999999999999"})",
         StartResult::Ok, 5, "1.2.3.4", 0xFFFF, "", 0, 2147483647},
        {R"({"status":0})", StartResult::Failed, -1, "", 0, "", 0, 0},
        {R"({"status":6})", StartResult::Failed, -1, "", 0, "", 0, 0},
        {R"({})", StartResult::Failed, -1, "", 0, "", 0, 0},
        {R"({"status":"2","devInner":"10.0.0.7"})", StartResult::Failed, -1, "", 0, "", 0, 0},
        {R"({"status":2,"devInner":"10.0.0.7.10.0.0.7.1","devPortTcp":"1"})", StartResult::Failed,
         -1, "", 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bean);
        RouteInfo route;
        EXPECT_EQ(ParseCurrentAnswer(Bean(c.bean), route), c.result);
        EXPECT_EQ(route.route, c.route);
        EXPECT_EQ(route.dst_ip, c.dst_ip);
        EXPECT_EQ(route.dst_port, c.dst_port);
        EXPECT_EQ(route.tran_ip, c.tran_ip);
        EXPECT_EQ(route.dst_tran_port, c.tran_port);
        // The relay limit is checked only on Ok; in the table "-1" reads as -1 and a missing field
        // reads as 0.
        if (c.result == StartResult::Ok) {
            EXPECT_EQ(route.relay_limit_min, c.limit_min);
        }
    }
}

// Route 4 fills the traversal server from penetrateIP and penetratePort, next to the relay fields.
TEST(SessionRequestStart, TraversalRouteFillsTheTraversalServer) {
    RouteInfo route;
    ASSERT_EQ(
        ParseCurrentAnswer(Bean(R"({"status":4,"penetrateIP":"9.9.9.9","penetratePort":"7000",)"
                                R"("tranIP":"1.2.3.4","tranPortTcp":"9000"})"),
                           route),
        StartResult::Ok);
    EXPECT_EQ(route.route, 4);
    EXPECT_EQ(route.traversal_ip, "9.9.9.9");
    EXPECT_EQ(route.traversal_port, 7000);
    EXPECT_EQ(route.tran_ip, "1.2.3.4");
    EXPECT_EQ(route.dst_tran_port, 9000);
}

// A failed answer writes nothing, so a route parsed earlier survives unchanged.
TEST(SessionRequestStart, UnknownRouteKeepsThePreviousOne) {
    RouteInfo route;
    route.route = 5;
    route.dst_ip = "1.2.3.4";
    EXPECT_EQ(ParseCurrentAnswer(Bean(R"({"status":6})"), route), StartResult::Failed);
    EXPECT_EQ(route.route, 5);
    EXPECT_EQ(route.dst_ip, "1.2.3.4");
}

}  // namespace
}  // namespace ovidra::session
