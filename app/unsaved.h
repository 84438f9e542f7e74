#pragma once

#include <functional>
#include <string>

// The question before an action replaces text a window holds unsaved.
namespace app {

// When `changed`, asks "Save changes to <name>?". Save runs `save`, what the
// window's own save button runs, and the action goes on only when it saved
// (a save refused has said why, and nothing is lost); Discard goes on;
// Cancel stops. True: the action goes on.
bool mayReplace(bool changed, const std::string& name, const std::function<bool()>& save);

// `question` as a window's close question (gui::setCloseQuestion()): one user
// action, whose save either completes or leaves the files as they were.
std::function<bool()> closeQuestion(bool (*question)());

}  // namespace app
