"""Stand-in of the cloud library: the web service's organisation requests and the document
database's structured queries, both for signed-in users only (the bearer token must be an identity
token that account.py issued, so load account.py too).

Hosts: "web" (GET /api/organizations/current, POST /api/organizations/switch) and "firestore"
(POST /v1/projects/PROJECT/databases/(default)/documents/PARENT:runQuery).

Fixtures (the "fixtures" object of routes.json):
    "library": {
        "members":   {uid: {"organizations": [{"id", "name", "role"}, ...], "current": org id or null}}
        "documents": {"PARENT/COLLECTION": [{"id": ..., "fields": {name: value object}}, ...]}
    }
A user may read "customers/<own uid>" and "organizations/<id>" of the organisations listed for them;
any other parent answers 403 with the database's error object. A switch changes the user's current
organisation until the test writes its routes or fixtures again.

Queries honour "from", "where" (an AND of GREATER_THAN_OR_EQUAL / LESS_THAN_OR_EQUAL filters on
text), "orderBy" (fields and __name__, either direction), "startAt" with "before": false, "limit" and
"select". Replies are lists of {"document": {"name", "fields"}, "readTime"}, or one {"readTime"} when
nothing matches, as the database answers.
"""

import functools
import json
import urllib.parse

READ_TIME = "2026-01-01T00:00:00Z"


def _error(status, message):
    return {"status": status, "json": {"error": {"code": status, "message": message}}}


def _uid(request, context):
    header = request["headers"].get("authorization", "")
    if not header.startswith("Bearer "):
        return None
    with context.lock:
        tokens = context.memory.get("account", {}).get("idTokens", {})
        return tokens.get(header[len("Bearer "):])


def _member(context, uid):
    fixture = context.fixtures.get("library", {}).get("members", {}).get(uid, {})
    with context.lock:
        return fixture, _switched(context).get(uid, fixture.get("current"))


def _switched(context):
    """Switches made since the test last wrote its fixtures (call with the lock held)."""
    if context.memory.get("library-version") != context.memory.get("table-version"):
        context.memory["library-version"] = context.memory.get("table-version")
        context.memory["library-current"] = {}
    return context.memory["library-current"]


def _plain(value):
    """The comparable content of a database value object."""
    if not isinstance(value, dict):
        return ""
    for key in ("stringValue", "timestampValue", "referenceValue", "integerValue", "doubleValue"):
        if key in value:
            return value[key]
    return ""


def _key(document, full_name, order):
    key = []
    for entry in order:
        path = entry["field"]["fieldPath"]
        key.append(full_name if path == "__name__" else _plain(document.get("fields", {}).get(path)))
    return key


def _compare(a, b, order):
    for x, y, entry in zip(a, b, order):
        if x == y:
            continue
        less = x < y
        if entry.get("direction") == "DESCENDING":
            less = not less
        return -1 if less else 1
    return 0


def _matches(document, where):
    if not where:
        return True
    filters = where.get("compositeFilter", {}).get("filters", [])
    if "fieldFilter" in where:
        filters = [where]
    for entry in filters:
        f = entry["fieldFilter"]
        value = _plain(document.get("fields", {}).get(f["field"]["fieldPath"]))
        bound = _plain(f["value"])
        if f["op"] == "GREATER_THAN_OR_EQUAL" and not value >= bound:
            return False
        if f["op"] == "LESS_THAN_OR_EQUAL" and not value <= bound:
            return False
    return True


def _run_query(request, context, uid, parent):
    fixture, _ = _member(context, uid)
    allowed = ["customers/" + uid] + ["organizations/" + org["id"] for org in fixture.get("organizations", [])]
    if parent not in allowed:
        return _error(403, "Missing or insufficient permissions.")
    try:
        query = json.loads(request["body"])["structuredQuery"]
    except (ValueError, KeyError, TypeError):
        return _error(400, "Invalid JSON payload received.")
    collection = query["from"][0]["collectionId"]
    prefix = request["path"][len("/v1/"):].rsplit("/documents/", 1)[0] + "/documents/"
    documents = context.fixtures.get("library", {}).get("documents", {}).get(parent + "/" + collection, [])
    order = query.get("orderBy", [])
    rows = []
    for document in documents:
        if not _matches(document, query.get("where")):
            continue
        full_name = prefix + parent + "/" + collection + "/" + document["id"]
        rows.append((_key(document, full_name, order), full_name, document))
    rows.sort(key=functools.cmp_to_key(lambda a, b: _compare(a[0], b[0], order)))
    if "startAt" in query:
        cursor = [_plain(v) for v in query["startAt"]["values"]]
        before = query["startAt"].get("before", False)
        rows = [row for row in rows if _compare(row[0], cursor, order) > 0
                or (before and _compare(row[0], cursor, order) == 0)]
    rows = rows[:int(query.get("limit", len(rows)))]
    selected = [f["fieldPath"] for f in query.get("select", {}).get("fields", [])]
    answer = []
    for _, full_name, document in rows:
        fields = document.get("fields", {})
        if selected:
            fields = {k: v for k, v in fields.items() if k in selected}
        answer.append({"document": {"name": full_name, "fields": fields}, "readTime": READ_TIME})
    return {"json": answer or [{"readTime": READ_TIME}]}


def handle(request, context):
    host, method, path = request["host"], request["method"], request["path"]
    mine = (host == "web" and path.startswith("/api/organizations/")) or \
        (host == "firestore" and path.endswith(":runQuery"))
    if not mine:
        return None
    uid = _uid(request, context)
    if uid is None:
        if host == "web":
            return {"status": 401, "json": {"error": "Sign in again."}}
        return _error(401, "Request had invalid authentication credentials.")

    if host == "web" and method == "GET" and path == "/api/organizations/current":
        fixture, current = _member(context, uid)
        organisations = fixture.get("organizations", [])
        found = [org for org in organisations if org["id"] == current]
        return {"json": {"currentOrg": found[0] if found else None, "userOrganizations": organisations}}

    if host == "web" and method == "POST" and path == "/api/organizations/switch":
        try:
            target = json.loads(request["body"])["organizationId"]
        except (ValueError, KeyError, TypeError):
            return {"status": 400, "json": {"error": "The request was not understood."}}
        fixture, _ = _member(context, uid)
        if target is not None and target not in [org["id"] for org in fixture.get("organizations", [])]:
            return {"status": 403, "json": {"error": "You are not a member of this organization."}}
        with context.lock:
            _switched(context)[uid] = target
        return {"json": {"success": True}}

    if host == "firestore" and method == "POST":
        parent = urllib.parse.unquote(path.split("/documents/", 1)[1][:-len(":runQuery")])
        return _run_query(request, context, uid, parent)
    return None
