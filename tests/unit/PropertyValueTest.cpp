// Property values of every type the office's stores take, as they go on the wire and come back.
#include "FakePeer.h"
#include "PropertyCodec.h"

#include <gtest/gtest.h>

using namespace kestrovane;
using namespace kestrovane::test;

namespace {

TBytes Written(const TPropertyValue::TValue& value) {
    TUNOStream out;
    WriteAny(out, value);
    return TBytes(out.Memory(), out.Memory() + out.GetSize());
}

TBytes Property(const std::string& name, const TBytes& value) {
    return TWire().String(name).Long(0).Raw(value).Long(0).Data();
}

const TPropertyValues KFilterData{{"SelectPdfVersion", std::int32_t{2}}, {"PageRange", std::string("2-5,7")},
                                  {"ExportBookmarks", false}};

const TBytes KFilterDataBytes =
    Concat({TWire().Bytes({0x94, 0x00, 0x00}).String(KPropertyValuesType).Compressed(3).Data(),
            Property("SelectPdfVersion", {0x06, 0x00, 0x00, 0x00, 0x02}),
            Property("PageRange", TWire().Bytes({0x0C}).String("2-5,7").Data()),
            Property("ExportBookmarks", {0x02, 0x00})});

TEST(PropertyValue, EachTypeTravelsWithItsTypeClassThenItsValue) {
    struct TCase {
        const char* What;
        TPropertyValue::TValue Value;
        TBytes Expected;
    };
    const TCase cases[] = {
        {"void", std::monostate{}, {0x00}},
        {"boolean", true, {0x02, 0x01}},
        {"short", std::int16_t{-2}, {0x04, 0xFF, 0xFE}},
        {"long", std::int32_t{-300}, {0x06, 0xFF, 0xFF, 0xFE, 0xD4}},
        {"double", 0.5, {0x0B, 0x3F, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"string", std::string("caf\xC3\xA9"), TWire().Bytes({0x0C}).String("caf\xC3\xA9").Data()},
        {"sequence of strings", std::vector<std::string>{"a", ""},
         TWire().Bytes({0x94, 0x00, 0x00}).String("[]string").Compressed(2).String("a").String("").Data()},
        // A nested sequence names its type once, in the cache slot that the first took.
        {"FilterData", KFilterData, KFilterDataBytes},
        {"interface", TUNOTuple{"com.sun.star.io.XOutputStream", "out"},
         TWire().Bytes({0x96, 0x00, 0x00}).String("com.sun.star.io.XOutputStream").String("out").Short(0).Data()},
    };
    for (const TCase& c : cases) EXPECT_EQ(Hex(Written(c.Value)), Hex(c.Expected)) << c.What;
}

TEST(PropertyValue, ATypeSentBeforeGoesByItsCacheIndex) {
    TUNOStream out;
    WriteProperties(out, {{"FilterData", KFilterData}, {"Again", TPropertyValues{}}});
    const TBytes expected = Concat({{0x02}, Property("FilterData", KFilterDataBytes),
                                    Property("Again", {0x14, 0x00, 0x00, 0x00})});
    EXPECT_EQ(Hex(TBytes(out.Memory(), out.Memory() + out.GetSize())), Hex(expected));
}

TEST(PropertyValue, AFilterEntryFromThePeerReadsBack) {
    TWireProbe probe;
    const TBytes entry = Concat({TWire().Bytes({0x94, 0x00, 0x05}).String(KPropertyValuesType).Compressed(4).Data(),
                                 Property("Name", TWire().Bytes({0x0C}).String("calc_pdf_Export").Data()),
                                 Property("Flags", {0x06, 0x00, 0x00, 0x00, 0x42}),
                                 Property("Extensions", TWire().Bytes({0x94, 0x00, 0x06}).String("[]string")
                                                            .Compressed(1).String("pdf").Data()),
                                 Property("Data", KFilterDataBytes)});
    probe.PeerSend(TWire().Bytes({0x88}).String(TWireProbe::KThreadId).Short(0xFFFF).Raw(entry).Block());
    probe.ReadMessage();
    const TPropertyValue::TValue value = ReadAny(probe);
    EXPECT_EQ(probe.FInput.BlockSize(), 0u);
    const auto* properties = std::get_if<TPropertyValues>(&value);
    ASSERT_NE(properties, nullptr);
    ASSERT_EQ(properties->size(), 4u);
    EXPECT_EQ(*FindProperty<std::string>(*properties, "Name"), "calc_pdf_Export");
    EXPECT_EQ(*FindProperty<std::int32_t>(*properties, "Flags"), 0x42);
    EXPECT_EQ(*FindProperty<std::vector<std::string>>(*properties, "Extensions"), std::vector<std::string>{"pdf"});
    const TPropertyValues& data = *FindProperty<TPropertyValues>(*properties, "Data");
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(*FindProperty<std::string>(data, "PageRange"), "2-5,7");
    EXPECT_FALSE(*FindProperty<bool>(data, "ExportBookmarks"));
    EXPECT_EQ(FindProperty<bool>(data, "PageRange"), nullptr);
}

TEST(PropertyValue, AnAnyOfAnotherTypeIsRefused) {
    TWireProbe probe;
    probe.PeerSend(TWire().Bytes({0x88}).String(TWireProbe::KThreadId).Short(0xFFFF)
                       .Bytes({0x91, 0x00, 0x00}).String("com.sun.star.awt.Size").Block());
    probe.ReadMessage();
    EXPECT_THROW(ReadAny(probe), EKestrovane);
}

}  // namespace
