// Links the installed finishing library, and through it the bridge, and makes one call that
// fails as it must on bytes that are no PDF.
#include <kestrovane/Errors.h>
#include <kestrovane/Finishing.h>

#include <iostream>

int main() {
    try {
        kestrovane::PdfPageCount("not a PDF");
    } catch (const kestrovane::EKestrovane& e) {
        std::cout << "kestrovane finishing: " << e.what() << '\n';
        return 0;
    }
    return 1;
}
