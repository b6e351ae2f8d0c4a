#include "FormOptions.h"

#include "HttpError.h"
#include "Usage.h"

#include <set>

namespace kestrovane::service {

void CheckFieldLength(const std::string& field, const std::string& value, std::size_t longest) {
    if (value.size() > longest)
        throw EHttpError(400, "the form field \"" + field + "\" is longer than " + std::to_string(longest) + " bytes");
}

bool Flag(const std::string& field, const std::string& value) {
    if (value == "true" || value == "1" || value.empty()) return true;
    if (value == "false" || value == "0") return false;
    CheckFieldLength(field, value, request::KLongestWord);
    throw EHttpError(400, "bad value for the form field \"" + field + "\": '" + value + "' (true or false)");
}

void TFormRequest::Apply(const std::string& field, std::string_view option, const std::string& value) {
    try {
        request::ApplyOption(Request, option, value);
    } catch (const request::EUsage& e) {
        throw EHttpError(400, std::string(e.what()) + " (form field \"" + field + "\")");
    }
}

void TFormRequest::Switch(const std::string& field, std::string_view option, const std::string& value) {
    if (Flag(field, value)) Apply(field, option, "");
}

void TFormRequest::Secret(request::TSecretSource& source, const std::string& value) {
    if (value.empty()) return;
    source = {};
    source.Value = value;
}

TConversionPlan TFormRequest::Plan() const {
    try {
        request::ValidateRequest(Request);
    } catch (const request::EUsage& e) {
        throw EHttpError(400, e.what());
    }
    if (request::PageImageFormat(Request.Export))
        throw EHttpError(400, "page images (--to " + Request.Export.Format + ") are not offered by this service");
    // No password file or variable can be named here: none is read.
    TConversionPlan plan = request::PlanConversion(Request);
    plan.Load.Password = Password;
    return plan;
}

void RefuseRepeatedFields(const TFields& fields, const std::function<bool(const std::string&)>& isList) {
    std::set<std::string_view> seen;
    for (const auto& field : fields)
        if (!seen.insert(field.first).second && !isList(field.first))
            throw EHttpError(400, "the form field \"" + field.first + "\" is given more than once");
}

TConversionPlan ToolRoutePlan(const TFields& fields) {
    RefuseRepeatedFields(fields, [](const std::string& field) {
        const request::TOptionSpec* option = request::FindConversionOption("--" + field);
        return option && option->Repeatable;
    });
    TFormRequest form;
    for (const auto& [field, value] : fields) {
        const request::TOptionSpec* option = request::FindConversionOption("--" + field);
        if (field == "password" || field == "open-password" || field == "permission-password")
            CheckFieldLength(field, value, KLongestPassword);
        if (field == "password") {
            form.Password = value;
        } else if (field == "open-password") {
            form.Secret(form.Request.OpenPassword, value);
        } else if (field == "permission-password") {
            form.Secret(form.Request.PermissionPassword, value);
        } else if (field == "merge") {
            // The tool's value names the merged file; here the answer is that file.
            if (Flag(field, value)) form.Apply(field, "--merge", "merged.pdf");
        } else if (option && option->LocalOnly) {
            throw EHttpError(400, "the form field \"" + field +
                                      "\" names a file or a variable of the service's machine, which a request cannot use");
        } else if (option && option->Value.empty()) {
            form.Switch(field, option->Name, value);
        } else if (option) {
            form.Apply(field, option->Name, value);
        } else {
            throw EHttpError(400, "unknown form field \"" + field + "\"");
        }
    }
    return form.Plan();
}

}  // namespace kestrovane::service
