// The form fields that the service's description (OpenApi.h) lists are those that its routes
// read: each one named there is taken, not refused as unknown, and each default is a value
// that its own bounds and choices allow.
#include "FormOptions.h"
#include "HttpError.h"
#include "PeerRoute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kestrovane::service {
namespace {

// A value of the field's kind; a text without choices gets one that most options read.
std::string SampleValue(const TFormField& field) {
    if (field.Kind == TFormField::TKind::Flag) return "true";
    if (field.Kind == TFormField::TKind::Number) return std::to_string(field.Lowest.value_or(1));
    if (!field.Choices.empty()) return field.Choices.front();
    return "A=1";
}

void ExpectEveryFieldTaken(const std::vector<TFormField>& fields, TConversionPlan (*plan)(const TFields&)) {
    for (const TFormField& field : fields) {
        if (field.Kind == TFormField::TKind::File) continue;
        try {
            plan({{field.Name, SampleValue(field)}});
        } catch (const EHttpError& e) {
            // Refused for its value or with another option missing, never as a field it lacks.
            EXPECT_EQ(std::string(e.what()).find("unknown form field"), std::string::npos) << field.Name << ": " << e.what();
        }
    }
}

TEST(FormFieldsTest, EveryDescribedFieldIsOneTheRouteReads) {
    ExpectEveryFieldTaken(ToolRouteFields(), ToolRoutePlan);
    ExpectEveryFieldTaken(PeerRouteFields(), [](const TFields& fields) { return PeerRoutePlan(fields); });
    std::set<std::string> described;
    for (const TFormField& field : PeerRouteFields()) described.insert(field.Name);
    const std::vector<std::string> read = PeerFieldNames();
    EXPECT_EQ(described, std::set<std::string>(read.begin(), read.end()));
}

TEST(FormFieldsTest, DefaultsAndBoundsAgree) {
    std::vector<TFormField> fields = ToolRouteFields();
    for (TFormField& field : PeerRouteFields()) fields.push_back(field);
    for (const TFormField& field : fields) {
        EXPECT_FALSE(field.Help.empty()) << field.Name;
        EXPECT_EQ(field.Help.find('\n'), std::string::npos) << field.Name;
        if (field.Lowest || field.Highest) {
            ASSERT_EQ(field.Kind, TFormField::TKind::Number) << field.Name;
            EXPECT_LT(*field.Lowest, *field.Highest) << field.Name;
        }
        if (field.Default.empty()) continue;
        if (field.Kind == TFormField::TKind::Number) {
            const long long value = std::stoll(field.Default);
            EXPECT_TRUE(value >= *field.Lowest && value <= *field.Highest) << field.Name;
        }
        if (!field.Choices.empty()) {
            EXPECT_NE(std::find(field.Choices.begin(), field.Choices.end(), field.Default), field.Choices.end()) << field.Name;
        }
    }
    const auto dpi = std::find_if(fields.begin(), fields.end(), [](const TFormField& f) { return f.Name == "dpi"; });
    ASSERT_NE(dpi, fields.end());
    EXPECT_EQ(dpi->Default, "96");
    EXPECT_EQ((std::pair{*dpi->Lowest, *dpi->Highest}), (std::pair<std::int64_t, std::int64_t>{10, 1200}));
}

}  // namespace
}  // namespace kestrovane::service
