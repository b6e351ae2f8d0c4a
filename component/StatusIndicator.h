// The status indicator that the server reports the progress of a load or a store to.
#pragma once

#include "LocalObjects.h"
#include "Progress.h"

#include <kestrovane/PropertyValue.h>

#include <memory>
#include <vector>

namespace kestrovane {

class XStatusIndicator : public XInterface {
public:
    static constexpr const char* KTypeName = "com.sun.star.task.XStatusIndicator";
    static std::shared_ptr<XStatusIndicator> Create(TBridge& owner, std::shared_ptr<TProgressReporter> reporter,
                                                    TProgress::TPhase phase);
    void Invoke() override;
    // The server may keep it beyond its call (a document keeps its load's media descriptor):
    // it is still answered, but reports nothing more.
    void Withdraw() { FReporter.reset(); }

private:
    XStatusIndicator(TBridge& owner, std::shared_ptr<TProgressReporter> reporter, TProgress::TPhase phase)
        : XInterface(owner, KTypeName), FReporter(std::move(reporter)) {
        FState.Phase = phase;
    }
    void QueryInterface();
    // The server goes on at once: the callback runs while it works.
    void AnswerAndReport(TProgress::TStep step);

    std::shared_ptr<TProgressReporter> FReporter;
    TProgress FState;
};

// The indicator of one load or store, when the bridge has a progress callback: the server
// gets it in the media descriptor, and its own hold on it, which its release gives back.
class TIndicatorServant {
public:
    TIndicatorServant(TBridge& owner, std::shared_ptr<TProgressReporter> reporter, TProgress::TPhase phase);
    ~TIndicatorServant();
    TIndicatorServant(const TIndicatorServant&) = delete;
    TIndicatorServant& operator=(const TIndicatorServant&) = delete;

    // Adds "StatusIndicator", unless progress is off.
    void AddTo(std::vector<TPropertyValue>& properties) const;
    // Once the server has answered the call: raises what the callback raised meanwhile.
    void Complete() { FScope.Complete(); }

private:
    TProgressScope FScope;
    std::shared_ptr<XStatusIndicator> FIndicator;
};

}  // namespace kestrovane
