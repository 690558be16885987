"""Stand-in of the cloud-storage service: the objects of one bucket.

Hosts: "storage" serves an object at "/<bucket>/<object path>", "storagefiles" (the file-download
host) at "/v0/b/<bucket>/o/<object path, percent-encoded>" with the query "alt=media".

Fixtures (the "fixtures" object of routes.json):
    "storage": {
        "bucket":  the bucket's name (default "stand-in-bucket", the bucket of the stand-in endpoints)
        "objects": {object path: a local file's path, or an answer object with the route keys
                    (status, headers, json, body, repeat + size, truncateAt, chunked)}
    }

An object that is not listed answers 404 with the storage service's error body. Requests for other
buckets, and for the download host without "alt=media", are left to the next module.
"""

import urllib.parse


def handle(request, context):
    store = context.fixtures.get("storage")
    if store is None:
        return None
    bucket = store.get("bucket", "stand-in-bucket")
    path = request["path"]
    if request["host"] == "storage":
        prefix = "/%s/" % bucket
    elif request["host"] == "storagefiles":
        prefix = "/v0/b/%s/o/" % bucket
        if urllib.parse.parse_qs(request["query"]).get("alt") != ["media"]:
            return None
    else:
        return None
    if not path.startswith(prefix):
        return None
    name = urllib.parse.unquote(path[len(prefix):])
    entry = store.get("objects", {}).get(name)
    if entry is None:
        return {"status": 404, "json": {"error": {"code": 404, "message": "No such object: %s/%s" % (bucket, name)}}}
    if isinstance(entry, str):
        return {"file": entry}
    return entry
