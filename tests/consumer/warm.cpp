// A program of the user's own with a warm office server: the library starts it through its
// keeper, converts a line of text on it, and stops it. Needs an office installed.
#include <kestrovane/Kestrovane.h>
#include <kestrovane/office/ServerAddress.h>
#include <kestrovane/office/WarmServer.h>

#include <iostream>

int main() {
    namespace office = kestrovane::office;
    try {
        const office::TWarmServerState warm = office::AcquireWarmServer(
            0, {}, std::chrono::seconds{120}, [](const std::string& line) { std::cerr << line << '\n'; });
        const auto bridge = office::Connect(warm.Address, std::chrono::seconds{60});
        bridge->LoadFromText("A line from a program of someone else's.");
        kestrovane::TMemoryStream pdf;
        bridge->ExportPDF(pdf);
        office::StopWarmServer(0);
        if (pdf.Bytes().size() < 1000) return 1;
        std::cout << "kestrovane office: a warm server converted " << pdf.Bytes().size() << " bytes of PDF\n";
        return 0;
    } catch (const kestrovane::EKestrovane& e) {
        std::cerr << e.what() << '\n';
        office::StopWarmServer(0);
        return 1;
    }
}
