#include "RouteTable.h"

#include <algorithm>

namespace kestrovane::service {

namespace {

bool Matches(std::string_view pattern, std::string_view path) {
    while (!pattern.empty() && !path.empty()) {
        const std::size_t patternEnd = std::min(pattern.find('/', 1), pattern.size());
        const std::size_t pathEnd = std::min(path.find('/', 1), path.size());
        const std::string_view segment = pattern.substr(0, patternEnd);
        if (segment.starts_with("/{") ? pathEnd < 2 : segment != path.substr(0, pathEnd)) return false;
        pattern.remove_prefix(patternEnd);
        path.remove_prefix(pathEnd);
    }
    return pattern.empty() && path.empty();
}

}  // namespace

const TRoute* TRouteTable::Find(std::string_view path) const {
    const auto found =
        std::find_if(FRoutes.begin(), FRoutes.end(), [&](const TRoute& route) { return Matches(route.Path, path); });
    return found == FRoutes.end() ? nullptr : &*found;
}

std::optional<TAnswer> TRouteTable::Answer(const TRoute* route, const std::string& method, const TRequestHead& head) const {
    const TConvertRoute style = route && route->Convert ? *route->Convert : TConvertRoute::Tool;
    if ((!route || !route->Open) && !head.Authorized()) return head.Unauthorized(style);
    if (!route) return ErrorAnswer(style, 404, "route", "no such route");
    if (std::find(route->Methods.begin(), route->Methods.end(), method) == route->Methods.end()) {
        std::string allowed, header;
        for (const std::string& each : route->Methods) {
            allowed += (allowed.empty() ? "" : " or ") + each;
            header += (header.empty() ? "" : ", ") + each;
        }
        TAnswer answer = ErrorAnswer(style, 405, "method", allowed);
        answer.Headers.emplace_back("Allow", header);
        return answer;
    }
    return route->Handler(head);
}

}  // namespace kestrovane::service
