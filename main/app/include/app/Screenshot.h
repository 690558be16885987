// A developer aid behind scripts/shot: pictures of the editor window once it has settled, then
// quits. scripts/shot runs the program against the stand-ins of scripts/dev-services with a
// browser stand-in that follows their sign-in page, so the test account really signs in.
#pragma once

#include <QString>

namespace kestrava {

class StudioAppDelegate;

struct ShotRequest {
    QString editor; // the editor's picture
    QString signIn; // the sign-in screen's picture, taken first while signed out; empty for none
    QString menu;   // a top-bar or menu-bar menu open over the editor ("Add", "File", …); empty for none
    // The assistant open: "note" on an empty conversation, "offer" after a lifestyle request that
    // needs the AI runtime installed first (its install card), any other text after a short
    // conversation whose picture has finished, for which the runtime must be the helper's test
    // backend (scripts/shot prepares it); empty for closed.
    QString assistant;
    // The inspector page to show: "product", "material", "group", "light", "environment" or
    // "camera"; otherwise the first product is selected. Either way the picture waits until the
    // live view shows its denoised image.
    QString page;
    // The render dialog open over the editor while it renders the current view with the stored
    // choices; the picture is taken once the first samples are in, and the render stops with the
    // program.
    bool render = false;
    // Then its Keep Editing clicked as the user clicks it, so the top bar shows the render's progress.
    bool keepEditing = false;
    // "white" or "transparent": the backdrop set for the picture; empty keeps the scene's.
    QString backdrop;
    // The picture taken while the live view sharpens, half its samples in, rather than once sharp.
    bool sharpening = false;
    // The shots strip's "+" card clicked as the user clicks it before the picture.
    bool newShot = false;
    // Then the focal length set to 47 mm, so that the view no longer matches that shot.
    bool changedShot = false;
    // The live view dragged upwards as the user drags it, until it looks from as low as it goes.
    bool orbitLow = false;
    // The Open Scene… dialog open over the editor (after the question about unsaved changes, if
    // the scene has any).
    bool openScene = false;
};

// Takes the sign-in screen's picture (when asked for and signed out), signs in, waits until the
// model has settled, sets the scene up for the page, waits for the live view's denoised image and
// takes the editor's picture.
void takeScreenshotsWhenReady(StudioAppDelegate& delegate, const ShotRequest& request);

} // namespace kestrava
