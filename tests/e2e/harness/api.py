"""Small helpers over the hub's API used by many tests."""

import secrets

PIPE_PREFIX = "\\\\.\\pipe\\NimbrelCore_"


def new_session_id():
    return secrets.token_hex(16)


def new_address():
    return PIPE_PREFIX + secrets.token_hex(16)


def error_body(code, message):
    return {"code": code, "message": message}


# Wine 8 reports no connection owners, so every hub here starts its log with this entry.
NO_OWNERS_ENTRY = "this system does not report connection owners; callers are not checked"


def log_entries(client):
    """The hub's log as entries (an empty log has none), after the entry about connection owners
    that a hub under Wine begins with."""
    reply = client.get("/logs")
    assert reply.status == 200, reply
    entries = reply.text.split("\n") if reply.body else []
    return entries[1:] if entries[:1] == [NO_OWNERS_ENTRY] else entries


def start_core(client, session_id=None, address=None):
    """POST /start; returns (reply, session_id, address)."""
    session_id = session_id or new_session_id()
    address = address or new_address()
    reply = client.post("/start", {"address": address, "sessionId": session_id})
    return reply, session_id, address


def stop_core(client, session_id):
    return client.post("/stop", {"sessionId": session_id})
