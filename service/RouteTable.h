// Which handler answers a request: a table of paths, each with its methods and handler, looked
// up per request. A path it lacks is 404, another method on one it has 405, and a route not
// open to all needs a credential first.
#pragma once

#include "Answer.h"
#include "FormField.h"
#include "Routes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::service {

// What a handler reads of a request, whatever library carries it.
class TRequestHead {
public:
    virtual const char* Header(const char* name) const = 0;
    virtual bool HasArgument(const char* name) const = 0;
    // The request carries one of the service's credentials, or the service has none.
    virtual bool Authorized() const = 0;
    // 401, naming the credentials that the service takes.
    virtual TAnswer Unauthorized(TConvertRoute style) const = 0;
    // Which of the service's credentials the request carries; empty when it has none.
    virtual std::string Credential() const = 0;
    // The request's path (of a route's "{id}"), and method.
    virtual const std::string& Path() const = 0;
    virtual const std::string& Method() const = 0;

protected:
    ~TRequestHead() = default;
};

// An answer that a route gives, as its description tells it: none of the content types for an
// answer without a body. The refusals of the table and of the forms are the description's own.
struct TRouteAnswer {
    int Status = 200;
    std::vector<std::string> Types;
    std::string Description;
};

// What the service's description for machines (OpenApi.h) tells of a route beyond its path and
// methods; a route without one is described as answering anything.
struct TRouteDoc {
    std::string Summary{};
    std::vector<TRouteAnswer> Answers{};
    std::vector<TFormField> Fields{};  // of a form route
};

// A form whose work outlives its request (a job): its folder, the request's bytes reserved in
// the upload budget, and the credential it came with. The route takes Form to keep it all.
struct TDetachedForm {
    std::unique_ptr<TForm> Form;
    std::shared_ptr<TUploadFolder> Folder;
    std::uint64_t Reserved = 0;
    std::string Credential;
};

struct TRoute {
    // A segment "{id}" stands for any one segment: "/jobs/{id}".
    std::string Path;
    std::vector<std::string> Methods;
    // The answer before the body; none on a conversion route lets its form be read and converted.
    std::function<std::optional<TAnswer>(const TRequestHead&)> Handler;
    // The form routes, whose refusals take their style, and what each makes of its form.
    std::optional<TConvertRoute> Convert{};
    TFormAnswer Form{};
    // Instead of Form: the answer at once, the work going on after it.
    std::function<TAnswer(TDetachedForm& form)> Detached{};
    bool Open = false;  // no credential needed to reach the handler
    TRouteDoc Doc{};
};

class TRouteTable {
public:
    explicit TRouteTable(std::vector<TRoute> routes) : FRoutes(std::move(routes)) {}

    // The route of this path, or null.
    const TRoute* Find(std::string_view path) const;
    // The handler's answer, or the table's refusal.
    std::optional<TAnswer> Answer(const TRoute* route, const std::string& method, const TRequestHead& head) const;
    const std::vector<TRoute>& Routes() const { return FRoutes; }

private:
    std::vector<TRoute> FRoutes;
};

}  // namespace kestrovane::service
