// Scene files to and from JSON. nlohmann::json keeps object members in a sorted map, so equal
// content gives equal bytes whatever order maps were built in.
#include "SceneJson.h"
#include "documents/SceneFile.h"
#include "documents/SceneFileError.h"
#include "studio/Fields.h"
#include "studio/Ranges.h"

#include <QCoreApplication>
#include <QSize>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

namespace kestrava {

namespace {

using json = nlohmann::json;

// ---- Writing ------------------------------------------------------------------------------

std::string utf8(const QString& text) { return text.toStdString(); }

// A float as the double whose shortest text is the float's own shortest text, so the file shows
// 0.1 and not 0.100000001490116. Non-finite numbers have no JSON form.
json number(float v, const std::string& where) {
    // The JSON library writes NaN and infinity as null, and find() below takes null for a missing
    // key. Without this check the save would go through and the number would be lost.
    if (!std::isfinite(v))
        throw SceneFileError(QStringLiteral("the number at %1 is not finite.").arg(QString::fromStdString(where)));
    // The shortest text of a float is at most some 15 characters, so 32 is ample and the error
    // code of to_chars is not looked at.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    // to_chars writes no terminating zero, so the digits go through a std::string before strtod
    // reads them.
    return std::strtod(std::string(text, end).c_str(), nullptr);
}

// The three coordinates share one place in the message: a bad y is reported for the whole vector.
json vector3(float3 v, const std::string& where) {
    return json::array({number(v.x, where), number(v.y, where), number(v.z, where)});
}

json picks(const Picks& p) {
    // Begins as an explicit object because a default json is null. An empty set of picks would
    // then be written as null and read back as none instead of as an empty set.
    json object = json::object();
    for (auto it = p.cbegin(); it != p.cend(); ++it) {
        json ids = json::array();
        // The options are sorted by the JSON object, but the ids of an option keep the order of
        // their list. The same ids in another order therefore give other bytes, and another
        // fingerprint.
        for (const QString& id : it.value()) ids.push_back(utf8(id));
        object[utf8(it.key())] = std::move(ids);
    }
    return object;
}

json light(const StudioLight& l, const std::string& where) {
    // The studio owns the light's keyed form; a non-finite number comes back as null there.
    json object = lightToJSON(l);
    for (const auto& [key, value] : object.items()) {
        // Looks at the value itself and, when it is an array, at its elements, so a vector with a
        // single bad coordinate is caught too.
        const bool bad =
            value.is_null() ||
            (value.is_array() && std::any_of(value.begin(), value.end(), [](const json& c) { return c.is_null(); }));
        if (bad)
            throw SceneFileError(QStringLiteral("the number at %1.%2 is not finite.")
                                     .arg(QString::fromStdString(where), QString::fromStdString(key)));
    }
    return object;
}

json lights(const QList<StudioLight>& list, const std::string& where) {
    // An explicit array, since a default json is null: an empty list written as null would count
    // as missing when read, and the file's own "lights" key is required.
    json array = json::array();
    // Places in writing messages are paths counted from 0, such as "lights[0]". The messages for
    // reading count from 1.
    for (int i = 0; i < list.size(); ++i) array.push_back(light(list[i], where + "[" + std::to_string(i) + "]"));
    return array;
}

json fileRef(const FileRef& ref) {
    json object = json::object();
    // Only the names that are set are written, and readFileRef gives none for each key left out,
    // so a reference comes back with the same names it had.
    if (ref.bundled) object["bundled"] = utf8(*ref.bundled);
    if (ref.file) object["file"] = utf8(*ref.file);
    if (ref.path) object["path"] = utf8(*ref.path);
    return object;
}

json skyRecord(const SkyRecord& sky) { return {{"name", utf8(sky.name)}, {"file", fileRef(sky.file)}}; }

// A field's value by its type; `where` names it in the message of a number that is not finite.
json value(float v, const std::string& where) { return number(v, where); }
// fields() picks one of these overloads by the member's type, so they have to be declared above
// it. A new type of table field needs an overload here and a matching read() further down.
json value(float3 v, const std::string& where) { return vector3(v, where); }
json value(bool v, const std::string&) { return v; }
// Written as its number; the matching read() turns a number it does not know into the sky
// backdrop.
json value(Backdrop backdrop, const std::string&) { return int64_t(id(backdrop)); }
json value(const FileRef& ref, const std::string&) { return fileRef(ref); }
json value(const SkyRecord& sky, const std::string&) { return skyRecord(sky); }
json value(const QList<StudioLight>& list, const std::string& where) { return lights(list, where); }
json value(const QSize& size, const std::string&) {
    return json::array({int64_t(size.width()), int64_t(size.height())});
}
json value(const QMap<QUuid, Picks>& selections, const std::string&) {
    json object = json::object();
    // The keys are written in the canonical upper-case form, so one product gives the same key in
    // every save, and the reader, which drops keys that are not canonical, keeps them.
    for (auto it = selections.cbegin(); it != selections.cend(); ++it)
        object[utf8(canonicalText(it.key()))] = picks(it.value());
    return object;
}

// Every field of a table's record into `object`; an optional field without a value is left out.
template <typename Table, typename Record>
json fields(json object, const Table& table, const Record& record, const std::string& where) {
    // The fields of a table differ in type, so the generic lambda is compiled for each of them and
    // the choice between optional and plain value is made at compile time.
    forEachField(table, [&](const auto& field) {
        const auto& v = record.*field.member;
        // The path grows with each level: the tiling of the first product's third material edit is
        // "items[0].materials[2].tiling".
        const std::string at = where + "." + field.key;
        if constexpr (requires { v.has_value(); }) {
            if (v) object[field.key] = value(*v, at);
        } else {
            object[field.key] = value(v, at);
        }
    });
    return object;
}

json material(const MaterialRecord& m, const std::string& where) {
    // The index is not part of the table of overrides, so the object starts with it and fields()
    // adds the rest. readMaterial takes the two apart in the same way.
    return fields(json{{"index", m.index}}, materialFields<FileRef>, m.overrides, where);
}

json item(const ItemRecord& r, const std::string& where) {
    json object = json::object();
    object["id"] = utf8(canonicalText(r.id));
    object["name"] = utf8(r.name);
    object["kind"] = utf8(rawValue(r.kind));
    // From here on a part is written because it is set, not because the kind asks for it. readItem
    // takes the parts by presence as well, so a new part needs a line in both places.
    if (r.file) object["file"] = fileRef(*r.file);
    if (r.library) {
        json library = {{"id", utf8(r.library->id)}, {"title", utf8(r.library->title)}};
        if (r.library->glbURL) library["glbURL"] = utf8(*r.library->glbURL);
        if (r.library->sourceURL) library["sourceURL"] = utf8(*r.library->sourceURL);
        object["library"] = std::move(library);
    }
    if (r.amazon) object["amazon"] = {{"id", utf8(r.amazon->id)}, {"glb", utf8(r.amazon->glb)}};
    if (r.primitive) object["primitive"] = utf8(*r.primitive);
    // The configurator goes in as one piece of text inside the JSON, not as nested objects; this
    // code neither looks into it nor sorts it.
    if (r.config) object["config"] = utf8(*r.config);
    if (r.selections) object["selections"] = picks(*r.selections);
    if (r.bulk) object["bulk"] = picks(*r.bulk);
    if (r.variant) object["variant"] = utf8(*r.variant);
    object["position"] = vector3(r.position, where + ".position");
    object["rotation"] = number(r.rotation, where + ".rotation");
    object["scale"] = number(r.scale, where + ".scale");
    json materials = json::array();
    for (int i = 0; i < r.materials.size(); ++i)
        materials.push_back(material(r.materials[i], where + ".materials[" + std::to_string(i) + "]"));
    object["materials"] = std::move(materials);
    return object;
}

json look(const LookRecord& l, const std::string& where) {
    return fields(json::object(), lookFields<SkyRecord>, l, where);
}

json camera(const CameraRecord& c, const std::string& where) {
    return {{"target", vector3(c.target, where + ".target")},
            {"distance", number(c.distance, where + ".distance")},
            {"azimuthDeg", number(c.azimuthDeg, where + ".azimuthDeg")},
            {"elevationDeg", number(c.elevationDeg, where + ".elevationDeg")},
            {"fovDeg", number(c.fovDeg, where + ".fovDeg")}};
}

json shot(const ShotRecord& s, const std::string& where) {
    json object = json::object();
    object["id"] = utf8(canonicalText(s.id));
    object["name"] = utf8(s.name);
    object["camera"] = camera(s.camera, where + ".camera");
    object["look"] = look(s.look, where + ".look");
    if (s.thumbnail) object["thumbnail"] = utf8(*s.thumbnail);
    if (s.lifestyle) object["lifestyle"] = fileRef(*s.lifestyle);
    return object;
}

json floor(const FloorRecord& f) { return fields(json::object(), floorFields<FileRef>, f, "floor"); }

// The format, items, lights, look and shots are written even when they are empty, because decode()
// refuses a file without those keys. The others are left out when unset, and decode() takes them
// as optional.
json scene(const SceneFile& s) {
    json object = json::object();
    object["format"] = s.format;
    if (s.app) object["app"] = utf8(*s.app);
    json items = json::array();
    for (int i = 0; i < s.items.size(); ++i) items.push_back(item(s.items[i], "items[" + std::to_string(i) + "]"));
    object["items"] = std::move(items);
    object["lights"] = lights(s.lights, "lights");
    object["look"] = look(s.look, "look");
    if (s.camera) object["camera"] = camera(*s.camera, "camera");
    if (s.focal) object["focal"] = number(*s.focal, "focal");
    json shots = json::array();
    for (int i = 0; i < s.shots.size(); ++i) shots.push_back(shot(s.shots[i], "shots[" + std::to_string(i) + "]"));
    object["shots"] = std::move(shots);
    if (s.currentShot) object["currentShot"] = utf8(canonicalText(*s.currentShot));
    if (s.document) object["document"] = utf8(*s.document);
    if (s.floor) object["floor"] = floor(*s.floor);
    return object;
}

// ---- Reading ------------------------------------------------------------------------------

// Messages name every value in words. A field is "the <field> of <its record>"; a record of a list
// goes by its kind and its name or number ("product “Chair”", "shot 2", "light 1 of the look");
// the file's own fields stand alone ("the focal length").

[[noreturn]] void fail(const std::string& what, const std::string& problem) {
    // Joins the two halves into a sentence: "the focal length" and "is not a number" give "the
    // focal length is not a number". `problem` therefore starts with its verb. As this never
    // returns, callers need no return after it.
    throw SceneFileDecodingError(what + " " + problem);
}

// The words for a key; a key nobody listed stands for itself.
std::string words(std::string_view key) {
    // Built once, on first use. The views point at string literals, which live as long as the
    // program. A key has the same words in every record that uses it, as "name" does for products,
    // skies and shots.
    static const std::map<std::string_view, std::string_view> table = {
        // The file.
        {"format", "format number"},
        {"app", "app version"},
        {"items", "list of products"},
        {"lights", "list of lights"},
        {"look", "look"},
        {"camera", "camera"},
        {"focal", "focal length"},
        {"shots", "list of shots"},
        {"currentShot", "current shot"},
        {"document", "document path"},
        {"floor", "floor"},
        // Products, where they come from and their material edits.
        {"id", "identifier"},
        {"name", "name"},
        {"kind", "kind"},
        {"file", "file"},
        {"library", "cloud-library record"},
        {"amazon", "Amazon record"},
        {"primitive", "object name"},
        {"config", "configurator"},
        {"selections", "set of picks"},
        {"bulk", "set of render picks"},
        {"variant", "variant"},
        {"position", "position"},
        {"rotation", "turn"},
        {"scale", "scale"},
        {"materials", "list of material edits"},
        {"title", "title"},
        {"glbURL", "model address"},
        {"sourceURL", "source address"},
        {"glb", "model path"},
        {"index", "material number"},
        {"color", "colour"},
        {"useTexture", "texture switch"},
        {"useNormalMap", "bump map switch"},
        {"metallic", "metalness"},
        {"roughness", "roughness"},
        {"normalScale", "bump strength"},
        {"tiling", "repeats"},
        {"baseTexture", "colour texture"},
        {"normalTexture", "bump texture"},
        {"mrTexture", "roughness map"},
        // Looks, skies, cameras, shots and the floor.
        {"backdrop", "backdrop"},
        {"skyBehind", "sky-behind switch"},
        {"backgroundColor", "background colour"},
        {"sky", "sky"},
        {"skyIntensity", "sky strength"},
        {"skyRotation", "sky turn"},
        {"sunAzimuth", "sun direction"},
        {"sunElevation", "sun height"},
        {"sunIntensity", "sun strength"},
        {"sunColor", "sun colour"},
        {"sunSoftness", "sun softness"},
        {"exposure", "exposure"},
        {"size", "image size"},
        {"target", "target"},
        {"distance", "distance"},
        {"azimuthDeg", "turn"},
        {"elevationDeg", "height angle"},
        {"fovDeg", "field of view"},
        {"thumbnail", "thumbnail"},
        {"lifestyle", "lifestyle picture"},
        {"texture", "texture"},
        {"roughTexture", "roughness map"},
        {"tile", "tile size"},
    };
    const auto it = table.find(key);
    return std::string(it != table.end() ? it->second : key);
}

// A field of a record, or of the file itself when `record` is empty.
std::string field(const std::string& record, std::string_view key) {
    // The result serves as the record of the next level down, so phrases nest: the camera of shot
    // “Front” becomes "the camera of shot “Front”", and its distance "the distance of the camera
    // of shot “Front”".
    return "the " + words(key) + (record.empty() ? std::string() : " of " + record);
}

// A name as a message quotes it, cut short when long.
std::string quoted(const QString& name) {
    constexpr qsizetype longest = 40;
    // The ellipsis counts towards the limit: a name of 45 characters is shown as its first 39 and
    // the ellipsis, 40 in all, while one of exactly 40 is shown whole.
    const QString shown = name.size() > longest ? name.left(longest - 1) + u'…' : name;
    return "“" + shown.toStdString() + "”";
}

// Names the records of a list by their number from 1: "product 3", "light 1 of the look".
std::function<std::string(size_t)> numbered(const char* kind, const std::string& owner = {}) {
    // The closure holds its own copy of `owner` but only the pointer `kind`, so `kind` has to be a
    // literal, or something else that outlives the closure.
    return [kind, owner](size_t n) {
        return std::string(kind) + " " + std::to_string(n) + (owner.empty() ? std::string() : " of " + owner);
    };
}

// A record being read, with what the messages call it.
class Reader {
public:
    Reader(const json& value, std::string where) : m_value(value), m_where(std::move(where)) {
        // Checked on construction, so the lookups below can rely on an object. An empty `where`
        // stands for the file itself.
        if (!value.is_object()) fail(m_where.empty() ? "the file" : m_where, "is not an object");
    }

    const std::string& where() const { return m_where; }
    std::string at(const char* key) const { return field(m_where, key); }

    // Null counts as missing, as for any optional key.
    const json* find(const char* key) const {
        const auto it = m_value.find(key);
        return it == m_value.end() || it->is_null() ? nullptr : &*it;
    }
    const json& required(const char* key) const {
        // Goes through find(), so a required key that is present but null is reported as missing
        // too.
        const json* v = find(key);
        if (!v) fail(at(key), "is missing");
        return *v;
    }

    template <typename T, typename Read>
    std::optional<T> optional(const char* key, Read read) const {
        // Only a missing or null key gives none. A key that is present with a wrong value still
        // fails inside `read`, so damage is not mistaken for absence.
        const json* v = find(key);
        if (!v) return std::nullopt;
        return read(*v, at(key));
    }
    template <typename Read>
    auto get(const char* key, Read read) const {
        // `read` is any function taking the value and its words, and it decides the type returned.
        // The factories below, such as within(), make functions of that shape.
        return read(required(key), at(key));
    }

private:
    // A reference, not a copy: the parsed JSON has to outlive its readers. Here they live only
    // within the function that reads the record.
    const json& m_value;
    std::string m_where;
};

QString text(const json& v, const std::string& where) {
    if (!v.is_string()) fail(where, "is not text");
    return QString::fromStdString(v.get<std::string>());
}

bool flag(const json& v, const std::string& where) {
    if (!v.is_boolean()) fail(where, "is not true or false");
    return v.get<bool>();
}

double readNumber(const json& v, const std::string& where) {
    // Whole numbers count as well, so 2 and 2.0 in a file read alike.
    if (!v.is_number()) fail(where, "is not a number");
    return v.get<double>();
}

float readFloat(const json& v, const std::string& where) {
    // A number past the float range would come back infinite and then refuse to save.
    const float f = float(readNumber(v, where));
    if (!std::isfinite(f)) fail(where, "is out of range");
    return f;
}

// The studio's ranges. A length or a place beyond the studio's reach, or a scale no control makes,
// refuses the file: it is damaged, or made to harm. A height angle, a lens or a tile a little past
// what the controls make is taken at the nearer end, as they would have it. A turn of any size is
// a direction: 370° is 10°, brought into one turn before anything is computed from it.

const std::string& reachWords() {
    static const std::string text = "up to " + lengthText(studioReach).toStdString();
    return text;
}

auto within(Range range, std::string rangeWords) {
    // Refuses instead of correcting. The range is checked on the double as it stands in the file,
    // before it is narrowed to float, and the limits in words go into the message.
    return [range, rangeWords = std::move(rangeWords)](const json& v, const std::string& where) {
        const double d = readNumber(v, where);
        if (!range.holds(d)) fail(where, "is out of range (" + rangeWords + ")");
        return float(d);
    };
}

auto clampedTo(Range range) {
    // Corrects instead of refusing: a number outside the range is moved to its nearer end, and
    // only a value that is no number at all fails.
    return [range](const json& v, const std::string& where) { return range.clamped(readNumber(v, where)); };
}

auto turnedWithin(AngleRange range) {
    // readFloat runs first, so a number too large for a float is refused before any turn is
    // computed from it.
    return [range](const json& v, const std::string& where) { return withinTurn(readFloat(v, where), range); };
}

const auto readDistance = within({0, studioReach}, "0 to " + lengthText(studioReach).toStdString());
const auto readScale = within(
    scaleRange, QStringLiteral("%1 to %2").arg(double(scaleRange.lower)).arg(double(scaleRange.upper)).toStdString());

int64_t integer(const json& v, const std::string& where) {
    // The library counts unsigned numbers as integers too. One above INT64_MAX, such as
    // 9223372036854775808, would turn negative in the conversion, so it is sent on to the failure
    // below.
    if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)))
        return v.get<int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // A whole number written with a point is accepted: 3.0 gives 3, while 3.5 differs from its
        // truncated value and fails. The bound lies just under 2^63, about 9.223e18, beyond which
        // the conversion to int64_t is undefined.
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return int64_t(d);
    }
    fail(where, "is not a whole number");
}

float3 readVector(const json& v, const std::string& where) {
    if (!v.is_array() || v.size() != 3) fail(where, "is not three numbers");
    return {readFloat(v[0], where), readFloat(v[1], where), readFloat(v[2], where)};
}

// A place in the studio: every coordinate within its reach.
float3 readPoint(const json& v, const std::string& where) {
    if (!v.is_array() || v.size() != 3) fail(where, "is not three numbers");
    // All three coordinates are checked as doubles first; readVector then goes over the same array
    // to convert them to floats.
    for (const json& coordinate : v)
        if (!withinReach(readNumber(coordinate, where)))
            fail(where, "is out of range (" + reachWords() + " from the centre on each axis)");
    return readVector(v, where);
}

QUuid identifier(const json& v, const std::string& where) {
    const std::optional<QUuid> id = canonicalUuid(text(v, where));
    if (!id) fail(where, "is not an identifier");
    return *id;
}

Picks readPicks(const json& v, const std::string& where) {
    if (!v.is_object()) fail(where, "is not an object");
    Picks result;
    for (const auto& [key, ids] : v.items()) {
        // Names the option within its set, for example "option “colour” in the set of picks of
        // product “Chair”". An option with an empty list is kept as an empty list.
        const std::string at = "option " + quoted(QString::fromStdString(key)) + " in " + where;
        if (!ids.is_array()) fail(at, "is not a list");
        QStringList list;
        for (const json& id : ids) list.append(text(id, at));
        result.insert(QString::fromStdString(key), list);
    }
    return result;
}

template <typename T, typename Read>
QList<T> list(const json& v, const std::string& where, const std::function<std::string(size_t)>& element, Read read) {
    if (!v.is_array()) fail(where, "is not a list");
    QList<T> result;
    // `element` gets the number counted from 1, as people count: the entry at index 0 is "product
    // 1". The first entry that fails ends the whole read.
    for (size_t i = 0; i < v.size(); ++i) result.append(read(v[i], element(i + 1)));
    return result;
}

FileRef readFileRef(const json& v, const std::string& where) {
    const Reader r(v, where);
    // Its keys say how the file is named, which the words of other records do not.
    const auto name = [&](const char* key, const char* what) -> std::optional<QString> {
        const json* found = r.find(key);
        if (!found) return std::nullopt;
        return text(*found, "the " + std::string(what) + " of " + where);
    };
    // The values are given by position, so this order has to match the order of the members of
    // FileRef. Any of them may be none.
    return {name("bundled", "name among the program's files"), name("file", "name in the package"),
            name("path", "path")};
}

// A light as the studio reads it, held to the studio's ranges as the model holds its lights.
StudioLight readLight(const json& v, const std::string& where) {
    const Reader r(v, where);
    // The studio's reader takes any UUID spelling; scene files hold only the canonical one.
    r.get("id", identifier);
    StudioLight light;
    try {
        // The studio's reader reports a bad light by std::invalid_argument. It is turned into a
        // decoding error here, so the message says which light of the file it was.
        light = lightFromJSON(v);
    } catch (const std::invalid_argument& error) {
        fail(where, std::string("is not a light: ") + error.what());
    }
    // Numbers that are refused when they are not finite. Position and size are not in this list;
    // they are compared with the held light below.
    const std::pair<const char*, float> numbers[] = {
        {"aim turn", light.aimTurn}, {"aim tilt", light.aimTilt}, {"colour", light.color.x},
        {"colour", light.color.y},   {"colour", light.color.z},   {"strength", light.strength},
        {"aspect", light.aspect},    {"cone", light.coneDeg},     {"edge softness", light.softness},
    };
    for (const auto& [what, value] : numbers)
        if (!std::isfinite(value)) fail("the " + std::string(what) + " of " + where, "is out of range");
    // What the studio's hold would bring down past its reach refuses the file; what it would raise
    // (a size under 1 cm, a negative strength) is taken as it has it.
    const StudioLight kept = held(light);
    // A position is refused for any change, up or down, because the reach ends on both sides of
    // the centre. Size and aspect are refused only when they were lowered.
    if (!(kept.position == light.position))
        fail("the position of " + where, "is out of range (" + reachWords() + " from the centre on each axis)");
    if (kept.size < light.size) fail("the size of " + where, "is out of range (" + reachWords() + ")");
    if (kept.aspect < light.aspect) fail("the height of " + where, "is out of range (" + reachWords() + ")");
    // The held light is returned, not the one read, so values that were raised to the studio's
    // minimum take effect.
    return kept;
}

SkyRecord readSky(const json& v, const std::string& where) {
    const Reader r(v, where);
    return SkyRecord{r.get("name", text), r.get("file", readFileRef)};
}

// A field's value by its type, read into `out`; `record` is what holds it.
void read(const json& v, const std::string& record, const char* key, float& out) {
    out = readFloat(v, field(record, key));
}
// The counterparts of value() for reading: readFields picks one by the member's type. They take
// the record and the key apart, not joined, because a list names its elements after the record.
void read(const json& v, const std::string& record, const char* key, float3& out) {
    out = readVector(v, field(record, key));
}
void read(const json& v, const std::string& record, const char* key, bool& out) { out = flag(v, field(record, key)); }
void read(const json& v, const std::string& record, const char* key, FileRef& out) {
    out = readFileRef(v, field(record, key));
}
void read(const json& v, const std::string& record, const char* key, SkyRecord& out) {
    out = readSky(v, field(record, key));
}
void read(const json& v, const std::string& record, const char* key, QList<StudioLight>& out) {
    // The lights are numbered after the record that holds the list, which gives "light 1 of the
    // look" and not "light 1 of the list of lights of the look".
    out = list<StudioLight>(v, field(record, key), numbered("light", record), readLight);
}
void read(const json& v, const std::string& record, const char* key, Backdrop& out) {
    // The clamp comes before the narrowing to int: 4294967297 becomes 3 here, where a plain
    // conversion would make it 1, another backdrop's number. A number that names no backdrop gives
    // the sky instead of refusing the file.
    out = backdropFromRaw(int(std::clamp<int64_t>(integer(v, field(record, key)), -1, 3))).value_or(Backdrop::sky);
}
// An image size past the studio's sizes refuses the file, as a length past its reach does: a side
// taken at the nearer end would give a picture of another shape than the file says.
void read(const json& v, const std::string& record, const char* key, std::optional<QSize>& out) {
    const std::string where = field(record, key);
    const QList<int64_t> numbers = list<int64_t>(v, where, numbered("number", where), integer);
    // A list of any other length, such as [1920, 1080, 1], is passed over and `out` stays as it
    // was. Entries that are not whole numbers have already failed the read by then.
    if (numbers.size() != 2) return;
    for (const int64_t side : numbers)
        if (!shotSideRange.holds(double(side)))
            fail(where, QStringLiteral("is out of range (%1 to %2 pixels on each side)")
                            .arg(double(shotSideRange.lower))
                            .arg(double(shotSideRange.upper))
                            .toStdString());
    out = QSize(int(numbers[0]), int(numbers[1]));
}
void read(const json& v, const std::string& record, const char* key, QMap<QUuid, Picks>& out) {
    const std::string where = field(record, key);
    if (!v.is_object()) fail(where, "is not an object");
    for (const auto& [product, p] : v.items()) {
        // The picks are read before the key is judged, so damaged picks refuse the file even under
        // a key that is no identifier. Such a key with sound picks is dropped without a message.
        // Two spellings of one identifier, in upper and lower case, end as a single entry.
        const Picks picks = readPicks(p, "product " + quoted(QString::fromStdString(product)) + " in " + where);
        if (const std::optional<QUuid> id = canonicalUuid(QString::fromStdString(product))) out.insert(*id, picks);
    }
}
template <typename T>
void read(const json& v, const std::string& record, const char* key, std::optional<T>& out) {
    T value;
    // Calls the overload for the type inside, all of which have to stand above this template.
    // `value` may start uninitialised, as a float does: the overloads for such plain types either
    // assign it or throw.
    read(v, record, key, value);
    out = std::move(value);
}

template <typename Field, typename T>
bool fieldRequired(const Field& field, const T&) {
    // The order of the tests matters. An optional member is never required, whatever its table
    // entry says; then an explicit `required` in the entry decides; a field with neither must be
    // in the file.
    if constexpr (requires(const T& t) { t.has_value(); })
        return false;
    else if constexpr (requires { field.required; })
        return field.required;
    else
        return true;
}

// A record of a table's fields. A missing key fails the read when its field is required; an
// optional field then stays none, any other keeps its default.
template <typename Record, typename Table>
Record readFields(const json& v, const std::string& where, const Table& table, Record record = {}) {
    const Reader r(v, where);
    // The walk goes by the table and not by the keys of the file, so a key that the table does not
    // list is passed over without an error.
    forEachField(table, [&](const auto& field) {
        auto& out = record.*field.member;
        if (const json* found = r.find(field.key))
            read(*found, where, field.key, out);
        else if (fieldRequired(field, out))
            fail(r.at(field.key), "is missing");
    });
    return record;
}

MaterialRecord readMaterial(const json& v, const std::string& where) {
    const Reader r(v, where);
    // The index and the overrides lie side by side in one object, so the same value is read twice:
    // once for the index and once through the table.
    return {r.get("index", integer), readFields<MaterialOverrides<FileRef>>(v, where, materialFields<FileRef>)};
}

ItemRecord readItem(const json& v, const std::string& where) {
    // Until the name is known the record goes by its number, such as "product 3". The identifier
    // and the name therefore come first, and a failure in either is reported by that number.
    const Reader unnamed(v, where);
    ItemRecord item;
    item.id = unnamed.get("id", identifier);
    item.name = unnamed.get("name", text);
    // From here on the product goes by its name.
    const Reader r(v, "product " + quoted(item.name));
    const std::optional<ItemRecord::Kind> kind = itemKindFromRaw(r.get("kind", text));
    // The message spells out the accepted kinds, so a new kind has to be added here as well as in
    // rawValue and itemKindFromRaw.
    if (!kind) fail(r.at("kind"), "is not file, library, primitive, configured or amazon");
    item.kind = *kind;
    item.file = r.optional<FileRef>("file", readFileRef);
    item.library = r.optional<LibraryRecord>("library", [](const json& l, const std::string& at) {
        const Reader lr(l, at);
        return LibraryRecord{lr.get("id", text), lr.get("title", text), lr.optional<QString>("glbURL", text),
                             lr.optional<QString>("sourceURL", text)};
    });
    item.amazon = r.optional<AmazonRecord>("amazon", [](const json& a, const std::string& at) {
        const Reader ar(a, at);
        return AmazonRecord{ar.get("id", text), ar.get("glb", text)};
    });
    item.primitive = r.optional<QString>("primitive", text);
    item.config = r.optional<QString>("config", text);
    item.selections = r.optional<Picks>("selections", readPicks);
    item.bulk = r.optional<Picks>("bulk", readPicks);
    item.variant = r.optional<QString>("variant", text);
    item.position = r.get("position", readPoint);
    if (!(item.position.y >= 0)) item.position.y = 0; // the studio keeps products on or above the floor
    item.rotation = r.get("rotation", turnedWithin(AngleRange::eitherWay));
    item.scale = r.get("scale", readScale);
    item.materials = r.get("materials", [&](const json& m, const std::string& at) {
        // Uses the product's own words as owner, so a failure reads "material edit 2 of product
        // “Chair”".
        return list<MaterialRecord>(m, at, numbered("material edit", r.where()), readMaterial);
    });
    return item;
}

LookRecord readLook(const json& v, const std::string& where) {
    // For plain numbers the table read checks only the type and the range of a float, so held() is
    // applied to the whole look once it has been read.
    return held(readFields<LookRecord>(v, where, lookFields<SkyRecord>));
}

CameraRecord readCamera(const json& v, const std::string& where) {
    const Reader r(v, where);
    // A target or a distance out of range refuses the file, while the height angle and the field
    // of view are moved to the nearer limit. The values are given in the order of CameraRecord's
    // members.
    return {r.get("target", readPoint), r.get("distance", readDistance),
            r.get("azimuthDeg", turnedWithin(AngleRange::eitherWay)), r.get("elevationDeg", clampedTo(elevationRange)),
            r.get("fovDeg", clampedTo(fovRange()))};
}

ShotRecord readShot(const json& v, const std::string& where) {
    // As with products, the identifier and the name are read under the shot's number, and what
    // follows under its name.
    const Reader unnamed(v, where);
    ShotRecord s;
    s.id = unnamed.get("id", identifier);
    s.name = unnamed.get("name", text);
    // From here on the shot goes by its name.
    const Reader r(v, "shot " + quoted(s.name));
    s.camera = r.get("camera", readCamera);
    s.look = r.get("look", readLook);
    s.thumbnail = r.optional<QString>("thumbnail", text);
    s.lifestyle = r.optional<FileRef>("lifestyle", readFileRef);
    return s;
}

FloorRecord readFloor(const json& v, const std::string& where) {
    FloorRecord floor = readFields<FloorRecord>(v, where, floorFields<FileRef>);
    // The table knows the tile only as a float, so its range is applied after the read.
    floor.tile = floorTileRange.clamped(floor.tile);
    return floor;
}

} // namespace

namespace {
// Atomic because scenes are encoded on the main thread and, for fingerprints, on a background
// thread too.
std::atomic<int64_t> encodedInAll{0}, encodedOnMainThread{0};
} // namespace

QByteArray SceneFile::encoded(Layout layout) const {
    ++encodedInAll;
    // Without an application object there is no main thread to compare with, and the call counts
    // only towards the total.
    if (const QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
        ++encodedOnMainThread;
    // An indent of 2 spreads the text over lines, and -1 puts it all on one. scene() throws on a
    // number that is not finite, and the counters above have then already gone up.
    const std::string text = scene(*this).dump(layout == Layout::pretty ? 2 : -1);
    return QByteArray(text.data(), qsizetype(text.size()));
}

SceneFile::Encodings SceneFile::encodings() { return {encodedInAll, encodedOnMainThread}; }

SceneFile SceneFile::decode(const QByteArray& bytes) {
    // Kept in a local variable because the readers below refer into it. The first failure throws
    // out of the whole function, so the caller gets either a complete scene or none.
    const json root = parseSceneJson(bytes);
    // The empty name makes messages about the file's own fields stand alone: "the focal length",
    // with no "of" after it.
    const Reader r(root, {});
    SceneFile s;
    s.format = r.get("format", integer);
    s.app = r.optional<QString>("app", text);
    s.items = r.get("items", [](const json& v, const std::string& at) {
        // The number is only a first name for the product: readItem changes to the quoted name as
        // soon as it has read it.
        return list<ItemRecord>(v, at, numbered("product"), readItem);
    });
    s.lights = r.get("lights", [](const json& v, const std::string& at) {
        return list<StudioLight>(v, at, numbered("light"), readLight);
    });
    s.look = r.get("look", readLook);
    s.camera = r.optional<CameraRecord>("camera", readCamera);
    // Clamped when present; without the key it stays none and no default is put in.
    s.focal = r.optional<float>("focal", clampedTo(focalRange));
    s.shots = r.get("shots", [](const json& v, const std::string& at) {
        return list<ShotRecord>(v, at, numbered("shot"), readShot);
    });
    s.currentShot = r.optional<QUuid>("currentShot", identifier);
    s.document = r.optional<QString>("document", text);
    s.floor = r.optional<FloorRecord>("floor", readFloor);
    return s;
}

QString rawValue(ItemRecord::Kind kind) {
    // These texts are what saved files contain: changing one would make readItem refuse the files
    // that hold the old text.
    switch (kind) {
    case ItemRecord::Kind::file:
        return QStringLiteral("file");
    case ItemRecord::Kind::library:
        return QStringLiteral("library");
    case ItemRecord::Kind::primitive:
        return QStringLiteral("primitive");
    case ItemRecord::Kind::configured:
        return QStringLiteral("configured");
    case ItemRecord::Kind::amazon:
        return QStringLiteral("amazon");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

std::optional<ItemRecord::Kind> itemKindFromRaw(const QString& raw) {
    // Searches through rawValue, so the two directions cannot disagree, but a new kind has to be
    // added to this list or its files will not open. The match is exact: "File" gives none.
    for (ItemRecord::Kind kind : {ItemRecord::Kind::file, ItemRecord::Kind::library, ItemRecord::Kind::primitive,
                                  ItemRecord::Kind::configured, ItemRecord::Kind::amazon})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

// Qt writes the digits in lower case, so they are raised here. The result is 36 characters without
// braces, the form canonicalUuid accepts.
QString canonicalText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> canonicalUuid(const QString& text) {
    // The form is checked by hand because QUuid::fromString also takes text in braces, and answers
    // bad text with a null identifier instead of an error. With braces the text has 38 characters
    // and is refused here.
    if (text.size() != 36) return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text[i];
        // The dashes separate groups of 8, 4, 4, 4 and 12 digits.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // At a dash position only a dash will do, elsewhere only an ASCII hex digit. Both cases
        // are accepted, although canonicalText writes upper case.
        if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

} // namespace kestrava
