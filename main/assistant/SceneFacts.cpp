// The scene described in a few lines for the chat model, which cannot see it. The model quotes
// these lines back, so their wording, order and number formats stay fixed.
#include "assistant/AssistantModel.h"

#include "configurator/Combinations.h"
#include "configurator/ConfigResolver.h"
#include "configurator/KestravaConfig.h"
#include "studio/StudioModel.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace kestrava {

namespace {

// Two decimals with a point, whatever the system's locale.
QString twoDecimals(double value) { return QString::asprintf("%.2f", value); }

// Wraps user text in plain double quotes so that the model can tell names and captions from the
// sentence around them.
QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// "Option: Variant + Variant" for each option with picks, in the document's order.
QStringList pickedParts(const KestravaConfig& config, const Picks& picks, const QString& joiner, qsizetype moreThan) {
    QStringList parts;
    for (const ConfigOption& option : config.options()) {
        const QStringList ids = picks.value(option.id);
        // With `moreThan` at 0 an option with any pick is listed; with 1 it takes at least two
        // picks, so a single pick is left out.
        if (ids.size() <= moreThan) continue;
        // An id that matches no variant of the option is left out. Two known ids joined by " + "
        // give, for example, "Fabric: Linen + Wool".
        QStringList titles;
        for (const QString& id : ids)
            if (const ConfigVariant* variant = option.variant(id)) titles.append(variant->title);
        parts.append(option.title + QStringLiteral(": ") + titles.join(joiner));
    }
    return parts;
}

// Returns a fragment that starts with ". ", because productLine has not yet closed its sentence
// and adds the last full stop itself. Without a config, or without anything to list, the fragment
// is empty and the line still ends properly.
QString configuredFacts(const ConfiguredState& state) {
    const ConfigRef config = kestravaConfig(state);
    if (!config) return {};
    QString text;
    // "Chosen" comes from the resolved picks, not from the stored state, whereas the list of picks
    // to render one each reads `state.bulk` directly.
    const Picks effective = ConfigResolver::resolve(state).effective;
    if (const QStringList chosen = pickedParts(*config, effective, QStringLiteral(" + "), 0); !chosen.isEmpty())
        text += QStringLiteral(". Chosen: ") + chosen.join(QStringLiteral("; "));
    // One pick in `bulk` gives nothing to render one each of, hence the threshold of 1 here
    // against 0 above.
    if (const QStringList picks = pickedParts(*config, state.bulk, QStringLiteral(", "), 1); !picks.isEmpty())
        text += QStringLiteral(". Picked to render one each: ") + picks.join(QStringLiteral("; "));
    return text;
}

// The material names of the renderer object at `index`, for products that are not configured.
QString materialFacts(const Renderer* renderer, qsizetype index) {
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. An index past the renderer's objects gives no material text instead of reading out of
    // range.
    if (!renderer || index < 0 || size_t(index) >= renderer->objects().size()) return {};
    const auto& object = renderer->objects()[size_t(index)];
    const auto& names = renderer->materialNames();
    std::set<std::string> unique; // sorted by plain byte comparison
    // The range is cut off at the end of the name table: start 4 and count 3 read names 4, 5 and
    // 6, but with only six names the loop stops after 5. Unnamed and "(default)" materials tell
    // the model nothing and are skipped.
    for (uint32_t i = object.materialStart; i < object.materialStart + object.materialCount && i < names.size(); ++i)
        if (!names[i].empty() && names[i] != "(default)") unique.insert(names[i]);
    if (unique.empty()) return {};
    QStringList listed;
    for (const std::string& name : unique) {
        // At most eight names, the first in sorted order; the rest are dropped without a note in
        // the text.
        if (listed.size() == 8) break;
        listed.append(QString::fromStdString(name));
    }
    return QStringLiteral(". Material names in its file (may include unused variants): ") +
           listed.join(QStringLiteral(", "));
}

QString productLine(const StudioModel& model, const SceneItem& item, qsizetype index) {
    // The size as scaled in the scene: bounds 2 m wide at scale 0.5 read "1.00 m wide".
    const float3 extent = (item.info.boundsMax - item.info.boundsMin) * item.scale;
    QString line = QStringLiteral("- Product \"%1\": %2 m wide, %3 m tall, %4 m deep")
                       .arg(item.name(), twoDecimals(extent.x), twoDecimals(extent.y), twoDecimals(extent.z));
    // The first match wins, so the order decides the wording. An item that is both from a library
    // and configured is named by its library, yet still gets its configured facts below.
    if (item.library)
        line += QStringLiteral(", from the Kestrava library");
    else if (item.amazon)
        line += QStringLiteral(", from the Amazon library");
    else if (item.configured)
        line += QStringLiteral(", a configured product");
    else if (!item.primitive())
        line += QStringLiteral(", a file from this computer");
    else
        line += QStringLiteral(", a basic shape");
    if (model.selection() == item.id) line += QStringLiteral(", selected");
    line += item.configured ? configuredFacts(*item.configured) : materialFacts(model.renderer(), index);
    return line + QLatin1Char('.');
}

} // namespace

// Builds one "- " line per subject, each closed with a full stop. Empty subjects still get a line,
// such as "none yet", so the model reads that something is absent instead of having to guess.
QString AssistantModel::sceneFacts() const {
    if (!m_model) return {};
    const StudioModel& model = *m_model;
    QStringList lines;

    const std::optional<Shot> shot = model.shotList().currentShotValue();
    // The lens is rounded to whole millimetres: 49.6 reads "50 mm lens".
    lines.append(QStringLiteral("- Looking through: ") +
                 (shot ? QStringLiteral("the shot ") + quoted(shot->name)
                       : QStringLiteral("the live view (no saved shot is picked)")) +
                 QStringLiteral(", %1 mm lens.").arg(std::lround(model.focal())));

    const QList<SceneItem>& items = model.items();
    QStringList stages;
    // Remembering the count shows after the loop whether any product line was added; a scene
    // holding only stages still reads "none yet".
    const qsizetype before = lines.size();
    // The index counts stage items too, because productLine uses it to find the renderer object at
    // the same position. Numbering only the products would attach the wrong materials.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].isStage())
            stages.append(items[i].name());
        else
            lines.append(productLine(model, items[i], i));
    }
    if (lines.size() == before) lines.append(QStringLiteral("- Products: none yet."));

    const ShotLook& look = model.look().value();
    QString stage =
        QStringLiteral("- Stage: ") +
        (stages.isEmpty() ? QStringLiteral("none, the plain studio floor") : stages.join(QStringLiteral(", "))) +
        QStringLiteral(". Backdrop: ") + QString::fromUtf8(title(look.backdrop).data());
    // Only the sky backdrop needs this note: the sky can light the scene without being seen behind
    // it.
    if (look.backdrop == Backdrop::sky)
        stage += look.skyBehind ? QStringLiteral(" (sky picture shown)")
                                : QStringLiteral(" (plain colour behind, the sky only lights it)");
    lines.append(stage + QLatin1Char('.'));

    QStringList lights;
    for (const StudioLight& light : model.lights()) lights.append(light.name());
    // The sun's elevation is cut to whole degrees, not rounded: 32.9 reads "32 degrees up". The
    // other numbers keep two decimals.
    lines.append(QStringLiteral("- Light: sky ") +
                 quoted(model.look().sky() ? model.look().sky()->name : QStringLiteral("none")) +
                 QStringLiteral(" at strength ") + twoDecimals(look.skyIntensity) + QStringLiteral("; sun ") +
                 twoDecimals(look.sunIntensity) + QStringLiteral(" strong, ") +
                 QString::number(qint64(std::trunc(look.sunElevation))) + QStringLiteral(" degrees up; exposure ") +
                 twoDecimals(look.exposure) + QStringLiteral("; ") +
                 (lights.isEmpty() ? QStringLiteral("no added lights")
                                   : QStringLiteral("added lights: ") + lights.join(QStringLiteral(", "))) +
                 QLatin1Char('.'));

    QStringList shots;
    for (const Shot& s : model.shotList().shots())
        shots.append(quoted(s.name) + (s.lifestyle ? QStringLiteral(" (has a kept lifestyle picture)") : QString()));
    lines.append(QStringLiteral("- Shots saved: ") +
                 (shots.isEmpty() ? QStringLiteral("none") : shots.join(QStringLiteral(", "))) + QLatin1Char('.'));

    // A count of 0 or 1 leaves nothing to vary and reads "no, one look only"; from 2 on the number
    // is given.
    const qint64 combinations = renderCount(items, 1);
    lines.append(QStringLiteral("- Every fabric available to render: ") +
                 (combinations < 2 ? QStringLiteral("no, one look only")
                                   : QStringLiteral("yes, %1 combinations").arg(combinations)) +
                 QLatin1Char('.'));

    const std::optional<Picture> last = lastFinishedPicture();
    lines.append(QStringLiteral("- Last lifestyle picture: ") +
                 (last ? quoted(last->caption) : QStringLiteral("none yet")) + QLatin1Char('.'));
    return lines.join(QLatin1Char('\n'));
}

} // namespace kestrava
