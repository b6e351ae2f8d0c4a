// kestrovane-convert-example INPUT OUTPUT.pdf [PORT]: one document to PDF through the office
// listening on 127.0.0.1 (soffice --headless --accept="socket,host=127.0.0.1,port=8100;urp;").
#include <kestrovane/Convert.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " INPUT OUTPUT.pdf [PORT]\n";
        return 2;
    }
    try {
        kestrovane::Convert("127.0.0.1", argc > 3 ? std::stoi(argv[3]) : 8100, argv[1], argv[2]);
    } catch (const kestrovane::EKestrovane& e) {
        std::cerr << argv[1] << ": " << e.what() << " [" << kestrovane::ErrorCodeName(e.Code()) << "]\n";
        return e.Code() == kestrovane::TErrorCode::PasswordRequired ? 3 : 1;
    }
}
