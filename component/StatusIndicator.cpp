/*
 * Answers the calls that the server makes on a progress indicator and passes them on to a
 * reporter. Invoke decodes a call into FState, which lives on between calls, so that a report
 * carries the text, range and value known so far even when only one of them changed.
 * AnswerAndReport sends the reply before it runs the reporter. TIndicatorServant ties an indicator
 * to one load or store and cuts it off from the reporter at the end.
 */
#include "StatusIndicator.h"
#include "Wire.h"

namespace kestrovane {

std::shared_ptr<XStatusIndicator> XStatusIndicator::Create(TBridge& owner, std::shared_ptr<TProgressReporter> reporter,
                                                           TProgress::TPhase phase) {
    return RegisterServant(new XStatusIndicator(owner, std::move(reporter), phase), "XStatusIndicator");
}

void XStatusIndicator::Invoke() {
    using namespace wire::XStatusIndicator;
    const std::uint16_t method = Message().MethodId;
    if (method == wire::XInterface::QueryInterface) return QueryInterface();
    // Start to Reset must stay one unbroken range of method ids; ids outside it are left to the
    // base class.
    if (method < Start || method > Reset) return XInterface::Invoke();
    // The context precedes the arguments in the message, so it has to be read first, even for
    // calls without arguments.
    FOwner.ReadCurrentContext();
    TProgress::TStep step = TProgress::TStep::Advanced;
    switch (method) {
        case Start:
            FState.Text = FOwner.ReadString();
            // The wire value is unsigned, and the cast restores its sign: 0xFFFFFFFF becomes -1.
            FState.Range = static_cast<std::int32_t>(FOwner.ReadLong());
            FState.Value = 0;
            step = TProgress::TStep::Started;
            break;
        case End:
            step = TProgress::TStep::Ended;
            break;
        case SetText:
            FState.Text = FOwner.ReadString();
            break;
        case SetValue:
            FState.Value = static_cast<std::int32_t>(FOwner.ReadLong());
            break;
        // Range is kept, and the step stays Advanced, as for SetText and SetValue.
        case Reset:
            FState.Text.clear();
            FState.Value = 0;
            break;
    }
    AnswerAndReport(step);
}

// Only the indicator itself is offered; any other interface is answered with void.
void XStatusIndicator::QueryInterface() {
    FOwner.ReadCurrentContext();
    const std::string typeName = FOwner.ReadInterfaceType();
    FOwner.WriteReply();
    if (typeName == KTypeName) {
        AddRef();  // every reference in a reply is one more hold of the server's
        Output().WriteInterface(FTuple);
    } else {
        Output().WriteByte(tcVoid);
    }
    FOwner.SendMessage();
}

void XStatusIndicator::AnswerAndReport(TProgress::TStep step) {
    FState.Step = step;
    FOwner.SendVoidReply();
    // There is no reporter after Withdraw; the reply above has been sent all the same.
    if (FReporter) FReporter->Report(FState);
}

// --- TIndicatorServant ------------------------------------------------------------------------

TIndicatorServant::TIndicatorServant(TBridge& owner, std::shared_ptr<TProgressReporter> reporter,
                                     TProgress::TPhase phase)
    : FScope(reporter) {
    // With no reporter FIndicator stays null, and both AddTo and the destructor then do nothing.
    if (!reporter) return;
    FIndicator = XStatusIndicator::Create(owner, std::move(reporter), phase);
    FIndicator->AddRef();  // the server's hold
}

TIndicatorServant::~TIndicatorServant() {
    if (!FIndicator) return;
    // Withdraw comes before Release because the server may still hold the indicator and call it
    // later, when the reporter must no longer be reached.
    FIndicator->Withdraw();
    FIndicator->Release();
}

void TIndicatorServant::AddTo(std::vector<TPropertyValue>& properties) const {
    if (FIndicator) properties.push_back({"StatusIndicator", FIndicator->Tuple()});
}

}  // namespace kestrovane
