/*
 * Fills the editor's places with their panels and ties each panel to the delegate's model,
 * libraries and services. The panels know nothing of the delegate itself: what they need reaches
 * them as references, function objects or signals connected here.
 */
#include "app/Panels.h"

#include "account/AccountButton.h"
#include "app/CloudSection.h"
#include "app/EditorView.h"
#include "app/HierarchyPanel.h"
#include "app/LibraryPanel.h"
#include "app/StudioAppDelegate.h"
#include "app/TopBar.h"
#include "configurator/ConfiguredFiles.h"
#include "configurator/ConfiguredProducts.h"
#include "inspector/InspectorPanel.h"
#include "output/RenderDialog.h"
#include "viewport/ShotsStrip.h"
#include "viewport/ViewportArea.h"

namespace kestrava {

void installPanels(EditorView& editor, EditorState& state, StudioAppDelegate& delegate) {
    // Each panel is made here and handed to its place; a place without one shows its placeholder.
    editor.topBar()->setAccountButton(new account::AccountButton(delegate.account()));
    editor.setInspectorPanel(new InspectorPanel(delegate.model(), state, delegate.inspectorServices()));
    auto* library = new LibraryPanel(delegate.model(), delegate.library(), delegate.amazon(), &delegate.polyHaven());
    // Holds a reference to the configured files, so those must outlive the panel. They do for a
    // panel in the delegate's window, which the delegate's destructor deletes first.
    library->cloud().fetchConfig = [&files = delegate.configuredFiles()](QUrl url) {
        return files.fetchConfig(std::move(url));
    };
    library->cloud().addConfigured = [&configured = delegate.configured()](ConfigRef config) {
        configured.addConfigured(std::move(config));
    };
    editor.setLibraryPanel(library);
    auto* hierarchy = new HierarchyPanel(delegate.model(), state);
    editor.setHierarchyPanel(hierarchy);
    auto* viewport = new ViewportArea(delegate.model(), state);
    editor.setViewportArea(viewport);
    // The panels' add buttons all show the one open panel for products.
    const auto chooseProducts = [&delegate] { delegate.chooseProducts(); };
    // With the delegate as context object, the connection ends when either side is destroyed, so
    // the captured reference is not used after that.
    QObject::connect(library, &LibraryPanel::addProductsRequested, &delegate, chooseProducts);
    QObject::connect(hierarchy, &HierarchyPanel::addProductsRequested, &delegate, chooseProducts);
    QObject::connect(viewport, &ViewportArea::addProductsRequested, &delegate, chooseProducts);
    editor.setShotsStrip(new ShotsStrip(delegate.model()));
    // A maker is handed over instead of a dialog: each call builds a new RenderDialog under the
    // parent it is given.
    editor.setRenderSheet([&model = delegate.model(), &configured = delegate.configured()](QWidget* parent) {
        return new RenderDialog(model, &configured, parent);
    });
}

} // namespace kestrava
