#pragma once

namespace juce
{
// JUCE's own message pump step (the platform's message queue); modal loops are
// not compiled in, so tests deliver asynchronous callbacks with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
