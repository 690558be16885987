#include "account/Account.h"

#include <QTextBoundaryFinder>

namespace kestrava::account {

QString Account::displayName() const { return name && !name->isEmpty() ? *name : email; }

QString Account::initial() const {
    const QString source = displayName();
    if (source.isEmpty()) return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, source);
    const qsizetype end = graphemes.toNextBoundary();
    return source.left(end > 0 ? end : 1).toUpper();
}

} // namespace kestrava::account
