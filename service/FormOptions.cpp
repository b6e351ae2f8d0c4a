#include "FormOptions.h"

#include "HttpError.h"
#include "Usage.h"

#include <algorithm>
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

std::vector<std::string> SplitChoices(std::string_view choices) {
    std::vector<std::string> each;
    for (std::size_t start = 0; start <= choices.size();) {
        const std::size_t bar = std::min(choices.find('|', start), choices.size());
        each.emplace_back(choices.substr(start, bar - start));
        start = bar + 1;
    }
    return each;
}

TFormField FilesField(const std::string& name, const std::string& help) {
    return {.Name = name, .Kind = TFormField::TKind::File, .Help = help, .Repeatable = true};
}

TFormField OptionField(std::string_view name, const std::string& field) {
    const request::TOptionSpec& option = *request::FindConversionOption(name);
    TFormField described{.Name = field, .Longest = option.Longest, .Default = std::string(option.Default),
                         .Repeatable = option.Repeatable};
    for (const char c : option.Help) described.Help += c == '\n' ? ' ' : c;
    if (option.Value.empty()) {
        described.Kind = TFormField::TKind::Flag;
        described.Longest = 0;
    } else if (option.Range) {
        described.Kind = TFormField::TKind::Number;
        described.Lowest = option.Range->Lowest;
        described.Highest = option.Range->Highest;
    } else if (option.Value.find('|') != std::string_view::npos &&
               option.Value.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789|") == std::string_view::npos) {
        described.Choices = SplitChoices(option.Value);
    }
    return described;
}

std::vector<TFormField> ToolRouteFields() {
    std::vector<TFormField> fields = {FilesField("files", "the documents to convert, one output each")};
    for (const request::TOptionSpec& option : request::ConversionOptions()) {
        if (option.LocalOnly) continue;
        TFormField field = OptionField(option.Name, std::string(option.Name.substr(2)));
        // Here the answer is the merged file: the field is a flag.
        if (field.Name == "merge") field = {.Name = field.Name, .Kind = TFormField::TKind::Flag, .Help = field.Help};
        fields.push_back(field);
    }
    const auto password = [](const char* name, const char* help) {
        return TFormField{.Name = name, .Kind = TFormField::TKind::Password, .Help = help, .Longest = KLongestPassword};
    };
    fields.push_back(password("password", "the password that opens the documents"));
    fields.push_back(password("open-password", "encrypts; the password to open the PDF"));
    fields.push_back(password("permission-password",
                              "forbids changes and copying; name what readers may do with allow"));
    return fields;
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
