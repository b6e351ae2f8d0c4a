// What a request's form fields ask of the conversion: on /convert the tool's long options by
// name, on the peer's route (PeerRoute.h) the peer's fields, each a spelling of options of the
// same table. A field that the service cannot honour is refused, naming it, never ignored.
#pragma once

#include "FormField.h"
#include "Recipe.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrovane::service {

using TFields = std::vector<std::pair<std::string, std::string>>;
using request::SplitParts;
using request::TConversionPlan;

// Raises EHttpError 400 naming the field when value is longer than longest bytes.
void CheckFieldLength(const std::string& field, const std::string& value, std::size_t longest);
// A password that a form gives (of the documents, or to encrypt the PDF with): at most this long.
inline constexpr std::size_t KLongestPassword = 1024;

// A form's flag: true, 1 or empty, false or 0; raises EHttpError 400 naming the field.
bool Flag(const std::string& field, const std::string& value);

// A request being read from a form's fields: the options of the table that they stand for,
// applied as the tool applies its own, and refusals that name the field.
class TFormRequest {
public:
    // Raises EHttpError 400 naming the field for what the option refuses.
    void Apply(const std::string& field, std::string_view option, const std::string& value);
    // A switch of the table, given as a flag: applied when true.
    void Switch(const std::string& field, std::string_view option, const std::string& value);
    // A password that the form gives itself; an empty one gives none.
    void Secret(request::TSecretSource& source, const std::string& value);
    // Raises EHttpError 400 for options that do not go together, or that the service does not offer.
    TConversionPlan Plan() const;

    request::TConversionRequest Request;
    std::string Password;  // of the documents
};

// Raises EHttpError 400 naming a field given twice, unless isList says it may be.
void RefuseRepeatedFields(const TFields& fields, const std::function<bool(const std::string&)>& isList);

// /convert: the tool's long options without their dashes, and the passwords that the tool
// reads from files, given as open-password and permission-password. Raises EHttpError 400 naming the field.
TConversionPlan ToolRoutePlan(const TFields& fields);

}  // namespace kestrovane::service

namespace kestrovane::service {

// The option of the table as the form field named field: its help, the kind of its value (a
// switch a flag), its bounds and its choices (a value spelled a|b|c of lowercase words).
TFormField OptionField(std::string_view option, const std::string& field);

// /convert's fields: "files", the options that a request may give, and the passwords.
std::vector<TFormField> ToolRouteFields();

}  // namespace kestrovane::service
