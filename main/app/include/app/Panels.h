// Where each panel of the editor is made and put in its place.
#pragma once

namespace kestrava {

class EditorState;
class EditorView;
class StudioAppDelegate;

// `state` is the editor window's, which the panels show the scene through.
void installPanels(EditorView& editor, EditorState& state, StudioAppDelegate& delegate);

} // namespace kestrava
