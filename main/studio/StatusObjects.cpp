/*
 * Holds the shot's modified mark and the viewport's text, signalling only when a written value
 * differs.
 */
#include "studio/StatusObjects.h"

namespace kestrava {

void ShotStatus::setModified(bool modified) {
    if (m_modified == modified) return;
    m_modified = modified;
    Q_EMIT modifiedChanged(modified);
}

void ViewportStatus::setText(const QString& text) {
    if (m_text == text) return;
    m_text = text;
    Q_EMIT textChanged(text);
}

} // namespace kestrava
