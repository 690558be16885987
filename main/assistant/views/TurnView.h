// One turn of the conversation: the user's request in a bubble with the shot it referred to, or
// the assistant's trace of work and its reply.
#pragma once

#include "assistant/AssistantModel.h"

#include <QWidget>

namespace kestrava {

// The conversation's first view while it has no turns: ready-made requests and a note that gives
// a picture's time on this computer from `engine`.
QWidget* makeEmptyAssistant(AssistantModel* assistant, ai::AIEngine* engine);

// The trace as the turn shows it: "✓ " before finished steps, "… " before the one under way.
QStringList traceLines(const AssistantModel::Turn& turn);

QWidget* makeTurnView(const AssistantModel::Turn& turn, AssistantModel* assistant, ai::AIEngine* engine);

} // namespace kestrava
