// The dates of the document information (D:YYYYMMDDHHmmSSOHH'mm') and ISO 8601, each read by
// hand in one pass: a date comes from a request or a document, of any length.
#include "Metadata.h"

#include <kestrovane/Errors.h>

#include <string_view>

namespace kestrovane::finishing {

namespace {

// A cursor over a date's text: each step takes what it names and says true, or takes nothing.
struct TDateScan {
    std::string_view Text;
    std::size_t At = 0;

    bool Take(std::string_view what) {
        if (Text.substr(At, what.size()) != what) return false;
        At += what.size();
        return true;
    }
    bool Digits(std::size_t count, std::string& into) {
        if (Text.size() - At < count) return false;
        for (std::size_t i = 0; i < count; ++i)
            if (Text[At + i] < '0' || Text[At + i] > '9') return false;
        into.assign(Text.substr(At, count));
        At += count;
        return true;
    }
    bool OneOf(std::string_view characters, std::string& into) {
        if (At == Text.size() || characters.find(Text[At]) == std::string_view::npos) return false;
        into.assign(1, Text[At++]);
        return true;
    }
    bool AtEnd() const { return At == Text.size(); }
};

}  // namespace

std::string IsoDate(const std::string& pdfDate) {
    // D:YYYY, then MM DD HH mm SS each optional in turn, then the zone: writers differ after the
    // Z (nothing, a quote, or 00'00'); an offset is +HH'mm' with either quote or part missing.
    TDateScan scan{pdfDate};
    std::string year;
    if (!scan.Take("D:") || !scan.Digits(4, year)) return pdfDate;
    std::string parts[5];  // month, day, hour, minute, second
    int given = 0;
    while (given < 5 && scan.Digits(2, parts[given])) ++given;
    std::string zone;
    if (scan.Take("Z")) {
        zone = "Z";
        if (scan.Take("00")) {
            scan.Take("'");
            if (!scan.Take("00")) return pdfDate;
        }
        scan.Take("'");
    } else if (std::string sign; scan.OneOf("+-", sign)) {
        std::string hours;
        std::string minutes = "00";
        if (!scan.Digits(2, hours)) return pdfDate;
        scan.Take("'");
        scan.Digits(2, minutes);
        scan.Take("'");
        zone = sign + hours + ":" + minutes;
    }
    if (!scan.AtEnd()) return pdfDate;
    const auto part = [&](int i) { return i < given ? parts[i] : std::string("00"); };
    std::string iso = year + "-" + (given > 0 ? parts[0] : "01") + "-" + (given > 1 ? parts[1] : "01");
    if (given < 3) return iso;
    return iso + "T" + parts[2] + ":" + part(3) + ":" + part(4) + zone;
}

// D:YYYYMMDDHHmmSSOHH'mm', as the document information writes dates.
std::string PdfDate(const std::string& iso) {
    // 2026-01-31, 2026-01-31T09:30, 2026-01-31T09:30:15, with Z or +01:00 after the time.
    TDateScan scan{iso};
    std::string year, month, day, hour, minute, second = "00", sign, zoneHours, zoneMinutes;
    bool read = scan.Digits(4, year) && scan.Take("-") && scan.Digits(2, month) && scan.Take("-") && scan.Digits(2, day);
    std::string date = "D:" + year + month + day;
    if (read && scan.Take("T")) {
        read = scan.Digits(2, hour) && scan.Take(":") && scan.Digits(2, minute) && (!scan.Take(":") || scan.Digits(2, second));
        date += hour + minute + second;
        if (read && scan.Take("Z")) date += "Z";
        else if (read && scan.OneOf("+-", sign))
            read = scan.Digits(2, zoneHours) && scan.Take(":") && scan.Digits(2, zoneMinutes);
        if (!sign.empty()) date += sign + zoneHours + "'" + zoneMinutes + "'";
    }
    if (!read || !scan.AtEnd()) throw EKestrovane("bad date '" + iso + "' (ISO 8601, such as 2026-01-31T09:30:00+01:00)");
    return date;
}

}  // namespace kestrovane::finishing

namespace kestrovane {

void CheckPdfMetadataDate(const std::string& date) {
    finishing::PdfDate(date);
}

}  // namespace kestrovane
