// Where each panel of the editor is made and put in its place.
#pragma once

namespace kestrava {

class EditorView;
class StudioAppDelegate;

void installPanels(EditorView& editor, StudioAppDelegate& delegate);

} // namespace kestrava
