#include <kestrovane/Errors.h>
#include <kestrovane/PageLayout.h>

#include <gtest/gtest.h>

using namespace kestrovane;

TEST(PaperSize, NamesAndMillimetres) {
    const std::pair<const char*, TPaperSize> sizes[] = {
        {"a4", {21'000, 29'700}},       {"Letter", {21'590, 27'940}},   {"legal", {21'590, 35'560}},
        {"A3", {29'700, 42'000}},       {"210x297mm", {21'000, 29'700}}, {"215.9x279.4mm", {21'590, 27'940}},
        {"297x210mm", {29'700, 21'000}}, {"10x3000mm", {1'000, 300'000}},
    };
    for (const auto& [text, size] : sizes) EXPECT_EQ(ParsePaperSize(text), size) << text;
    for (const char* bad : {"", "a5", "210x297", "8.5x11in", "9x297mm", "210x3001mm", "99999999999x1mm", "210.123x297mm",
                            "-210x297mm", "210 x 297mm"})
        EXPECT_THROW(ParsePaperSize(bad), EKestrovane) << bad;
}
