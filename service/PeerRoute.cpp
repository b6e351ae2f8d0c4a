#include "PeerRoute.h"

namespace kestrovane::service {

const std::string KPeerPath = "/forms/libreoffice/convert";
const std::string KPeerTraceHeader = "Gotenberg-Trace";
const std::string KPeerOutputNameHeader = "Gotenberg-Output-Filename";

TAnswer PeerErrorAnswer(int status, const std::string& message) {
    TAnswer answer;
    answer.Status = status;
    answer.Body = message + "\n";
    return answer;
}

}  // namespace kestrovane::service
