"""Stand-ins of the Kestrava web service's sign-in and of the identity service.

Hosts: "web" (sign-in page, code exchange, organisation requests), "identity" (custom-token
sign-in, account lookup) and "token" (token refresh).

Fixtures (the "fixtures" object of routes.json), all optional:
    "apiKey":   the web API key the identity hosts require (default: any key is accepted)
    "users":    {uid: {"email": ..., "displayName": ..., "photoUrl": ...}}
    "signInAs": the uid the sign-in page signs in (default: the first user)
    "refreshTokens": {refresh token: uid}, sessions that exist before the test starts
    "callback": the address the sign-in page sends the browser to
                (default "kestrava-studio://auth")
    "delay":    seconds the token host waits before it answers a refresh

The sign-in page answers like a browser page would finish: a 302 to the callback address with the
"state" it was given and a one-time "code". The code exchange checks the PKCE verifier against the
challenge; custom tokens, identity tokens and refresh tokens are random and remembered here.
"""

import base64
import hashlib
import json
import secrets
import time
import urllib.parse


def _json(status, value):
    return {"status": status, "json": value}


def _error(status, message):
    return _json(status, {"error": {"code": status, "message": message}})


def _b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def _tables(context):
    with context.lock:
        memory = context.memory.setdefault("account", {
            "codes": {}, "customTokens": {}, "idTokens": {}, "refreshTokens": {}})
        fixtures = dict(context.fixtures)
    return memory, fixtures


def _users(fixtures):
    return fixtures.get("users", {"uid-test": {"email": "test@example.com", "displayName": "Test User"}})


def _key_ok(request, fixtures):
    want = fixtures.get("apiKey")
    if want is None:
        return True
    got = urllib.parse.parse_qs(request["query"]).get("key", [None])[0]
    return got == want


def _issue(memory, uid):
    id_token = "id-" + secrets.token_urlsafe(24)
    refresh = "rt-" + secrets.token_urlsafe(24)
    memory["idTokens"][id_token] = uid
    memory["refreshTokens"][refresh] = uid
    return id_token, refresh


def uid_for_bearer(request, context):
    """The uid of a valid "Authorization: Bearer <id token>" header, or None (for other modules)."""
    memory, _ = _tables(context)
    header = request["headers"].get("authorization", "")
    if not header.startswith("Bearer "):
        return None
    return memory["idTokens"].get(header[len("Bearer "):])


def handle(request, context):
    memory, fixtures = _tables(context)
    host, method, path = request["host"], request["method"], request["path"]
    users = _users(fixtures)

    if host == "web" and method == "GET" and path == "/desktop-auth":
        query = urllib.parse.parse_qs(request["query"])
        state = query.get("state", [None])[0]
        challenge = query.get("code_challenge", [None])[0]
        if not state or not challenge or query.get("code_challenge_method", [None])[0] != "S256":
            return {"status": 400, "body": "bad sign-in request"}
        uid = fixtures.get("signInAs") or next(iter(users))
        code = secrets.token_urlsafe(24)
        memory["codes"][code] = {"challenge": challenge, "uid": uid}
        target = fixtures.get("callback", "kestrava-studio://auth")
        location = target + "?" + urllib.parse.urlencode({"state": state, "code": code})
        return {"status": 302, "headers": {"Location": location}, "body": ""}

    if host == "web" and method == "POST" and path == "/api/desktop-auth/exchange":
        try:
            body = json.loads(request["body"])
            code, verifier = body["code"], body["verifier"]
        except (ValueError, KeyError, TypeError):
            return _json(400, {"error": "The sign-in request was not understood."})
        entry = memory["codes"].pop(code, None)
        if entry is None or _b64url(hashlib.sha256(verifier.encode()).digest()) != entry["challenge"]:
            return _json(400, {"error": "This sign-in has expired. Try again."})
        token = "ct-" + secrets.token_urlsafe(24)
        memory["customTokens"][token] = entry["uid"]
        return _json(200, {"customToken": token})

    if host == "identity" and method == "POST" and path == "/v1/accounts:signInWithCustomToken":
        if not _key_ok(request, fixtures):
            return _error(400, "API key not valid. Please pass a valid API key.")
        try:
            body = json.loads(request["body"])
        except ValueError:
            return _error(400, "INVALID_JSON")
        uid = memory["customTokens"].pop(body.get("token"), None)
        if uid is None:
            return _error(400, "INVALID_CUSTOM_TOKEN")
        id_token, refresh = _issue(memory, uid)
        return _json(200, {"idToken": id_token, "refreshToken": refresh, "expiresIn": "3600"})

    if host == "identity" and method == "POST" and path == "/v1/accounts:lookup":
        if not _key_ok(request, fixtures):
            return _error(400, "API key not valid. Please pass a valid API key.")
        try:
            body = json.loads(request["body"])
        except ValueError:
            return _error(400, "INVALID_JSON")
        uid = memory["idTokens"].get(body.get("idToken"))
        if uid is None:
            return _error(400, "INVALID_ID_TOKEN")
        user = {"localId": uid}
        user.update(users.get(uid, {}))
        return _json(200, {"users": [user]})

    if host == "token" and method == "POST" and path == "/v1/token":
        if fixtures.get("delay"):
            time.sleep(float(fixtures["delay"]))
        if not _key_ok(request, fixtures):
            return _error(400, "API key not valid. Please pass a valid API key.")
        form = urllib.parse.parse_qs(request["body"], keep_blank_values=True)
        if form.get("grant_type") != ["refresh_token"]:
            return _error(400, "INVALID_GRANT_TYPE")
        refresh = form.get("refresh_token", [""])[0]
        uid = memory["refreshTokens"].get(refresh) or fixtures.get("refreshTokens", {}).get(refresh)
        if uid is None:
            return _error(400, "INVALID_REFRESH_TOKEN")
        id_token = "id-" + secrets.token_urlsafe(24)
        memory["idTokens"][id_token] = uid
        return _json(200, {"id_token": id_token, "refresh_token": refresh, "expires_in": "3600",
                           "user_id": uid})

    return None
