// The answers of the service's routes; the HTTP plumbing is HttpService's.
#pragma once

#include "Answer.h"
#include "Conversions.h"
#include "FinishedOutputs.h"
#include "Form.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrovane::service {

enum class TConvertRoute {
    Tool,  // POST /convert: the tool's option names, errors as JSON
    Peer,  // the peer's route (PeerRoute.h): the peer's fields and statuses
};

// detail: with where each server listens and why it is down, for those with the token.
TAnswer HealthAnswer(const TConversions& conversions, bool draining, bool detail);
TAnswer VersionAnswer();

// Converts the form's files and answers with the output, a ZIP of the outputs, or the first
// failure. outputName: the name that the client asked for, without extension, or empty.
// keepWaiting is asked now and then while the documents convert; false drops those that no
// server has begun and answers 503 at once.
TAnswer ConvertAnswer(TConvertRoute route, const TForm& form, const std::shared_ptr<const TUploadFolder>& folder,
                      const std::string& outputName,
                      TConversions& conversions, const std::function<bool()>& keepWaiting, TConversionRecord& record,
                      const TDocumentWatch* watch = nullptr);

// What a form route makes of its form once read: ConvertAnswer's arguments less the route.
using TFormAnswer = std::function<TAnswer(const TForm& form, const std::shared_ptr<const TUploadFolder>& folder,
                                          const std::string& outputName, TConversions& conversions,
                                          const std::function<bool()>& keepWaiting, TConversionRecord& record)>;

// The outputs, files of the request's folder: the one output itself, or a ZIP of them all
// ("documents.zip"); named after outputName when the client gave one.
TAnswer OutputsAnswer(const std::vector<TOutput>& outputs, const TFolderFiles& folder, const std::string& outputName);

// What a client can act on: 400 the request or its document is at fault (do not send it again
// as it is), 422 the document broke two servers or ran out of time on both (it would again),
// 503 the service is out of servers or time for now (send it again later), 500 the rest.
int FailureStatus(const std::string& code, const office::TPoolResult& outcome);

// A refusal: JSON on /convert, text on the peer's route.
TAnswer ErrorAnswer(TConvertRoute route, int status, const std::string& code, const std::string& message);
// 503 on /convert, 429 on the peer's route; either with Retry-After.
TAnswer QueueFullAnswer(TConvertRoute route, const std::string& message);
// 503 with Retry-After: the budget of upload bytes has no room for the request.
TAnswer UploadsFullAnswer(TConvertRoute route);

}  // namespace kestrovane::service
