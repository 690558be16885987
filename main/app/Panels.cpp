#include "app/Panels.h"

#include "account/AccountButton.h"
#include "app/EditorView.h"
#include "app/HierarchyPanel.h"
#include "app/LibraryPanel.h"
#include "app/StudioAppDelegate.h"
#include "app/TopBar.h"
#include "inspector/InspectorPanel.h"

namespace kestrava {

void installPanels(EditorView& editor, StudioAppDelegate& delegate) {
    // Each panel is made here and handed to its place as it lands:
    //   library panel → editor.setLibraryPanel, scene tree → editor.setHierarchyPanel,
    //   viewport area → editor.setViewportArea,
    //   shots strip → editor.setShotsStrip, render dialog → editor.setRenderSheet.
    // Until then each place shows its placeholder.
    editor.topBar()->setAccountButton(new account::AccountButton(delegate.account()));
    editor.setInspectorPanel(new InspectorPanel(delegate.model()));
    editor.setLibraryPanel(new LibraryPanel(delegate.model(), delegate.library(), delegate.amazon()));
    editor.setHierarchyPanel(new HierarchyPanel(delegate.model()));
}

} // namespace kestrava
