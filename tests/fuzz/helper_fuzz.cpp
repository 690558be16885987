// libFuzzer harness for the AI helper's replies as the assistant takes them: the chat model's text
// read as one action (AssistantModel::parse) and carried out (AssistantModel::act) on an empty
// studio, the helper never started. Answers, scene changes, picture changes and lifestyle requests
// all run to their end. LibraryError is the documented answer to a reply the assistant cannot act
// on; any other exception, a crash, a sanitizer report, a timeout or running out of memory is a
// fault.
//
// Seeds are in tests/fuzz/seeds/helper. Keep the growing corpus outside the repository:
//   helper_fuzz -fork=2 -timeout=10 -rss_limit_mb=4096 -dict=tests/fuzz/helper_fuzz.dict
//               -artifact_prefix=ARTIFACTS/ CORPUS_DIR tests/fuzz/seeds/helper

#include "EventLoop.h"

#include "ai/AIEngine.h"
#include "assistant/AssistantModel.h"
#include "kestrava/core/LibraryError.h"
#include "studio/StudioModel.h"

#include <QStandardPaths>
#include <QUuid>

#include <cstdint>

namespace {

using namespace kestrava;

StudioModel* g_model = nullptr;
AssistantModel* g_assistant = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    // Nothing of the user's: settings and folders of their own.
    QStandardPaths::setTestModeEnabled(true);
    g_model = new StudioModel(StudioResources::bundled());
    auto* engine = new ai::AIEngine(net::Endpoints{}, ai::AIEngine::defaultResources(), ai::Machine::current(), g_model);
    g_assistant = new AssistantModel(g_model, engine, nullptr, g_model);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        fuzz::runToEnd(g_assistant->act(AssistantModel::parse(text), QUuid::createUuid(), text.trimmed()));
    } catch (const LibraryError&) {
    }
    return 0;
}
