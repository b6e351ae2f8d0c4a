// Which route a path finds: exact paths, and "{id}" segments standing for one segment each.
#include "RouteTable.h"

#include <gtest/gtest.h>

namespace kestrovane::service {
namespace {

TEST(RouteTable, AnIdSegmentStandsForExactlyOneNonEmptySegment) {
    const auto route = [](const char* path) { return TRoute{.Path = path, .Methods = {"GET"}, .Handler = {}}; };
    const TRouteTable table(
        {route("/jobs"), route("/jobs/{id}"), route("/jobs/{id}/events"), route("/forms/libreoffice/convert")});
    const struct {
        const char* Path;
        const char* Route;  // null: none
    } cases[] = {
        {"/jobs", "/jobs"},
        {"/jobs/0a1b", "/jobs/{id}"},
        {"/jobs/0a1b/events", "/jobs/{id}/events"},
        {"/jobs/", nullptr},
        {"/jobs//events", nullptr},
        {"/jobs/0a1b/", nullptr},
        {"/jobs/0a1b/result", nullptr},
        {"/jobs/0a1b/events/more", nullptr},
        {"/jobsx", nullptr},
        {"/forms/libreoffice/convert", "/forms/libreoffice/convert"},
        {"/forms/x/convert", nullptr},
        {"", nullptr},
        {"/", nullptr},
    };
    for (const auto& each : cases) {
        const TRoute* route = table.Find(each.Path);
        if (each.Route) {
            ASSERT_NE(route, nullptr) << each.Path;
            EXPECT_EQ(route->Path, each.Route) << each.Path;
        } else {
            EXPECT_EQ(route, nullptr) << each.Path << " found " << (route ? route->Path : "");
        }
    }
}

}  // namespace
}  // namespace kestrovane::service
