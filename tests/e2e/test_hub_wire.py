"""The hub's wire protocol over HTTP/1.0, HTTP/1.1 keep-alive and h2c: routing, decoding of the
ping query and of JSON bodies, the browser guard, the logs reply, and which replies carry the
protocol header. Every test here runs once per protocol (the `client` fixture)."""

import json

import pytest

from harness.api import NO_OWNERS_ENTRY, error_body, log_entries, new_address, new_session_id
from harness.http import PROTOCOL_HEADER, Http1Connection

NOT_FOUND = error_body("notFound", "Helper endpoint not found")
INVALID_QUERY = error_body("invalidRequest", "invalid ping query")
INVALID_BODY = error_body("invalidRequest", "invalid JSON request body")
REJECTED = error_body("internalError", "unhandled Helper request rejection")
BAD_ADDRESS = error_body("invalidRequest", "invalid Core pipe address")
BAD_SESSION = error_body("invalidRequest", "invalid Core session ID")


@pytest.mark.parametrize("method,target", [
    ("POST", "/ping?coreSha256=00"),
    ("GET", "/start"),
    ("PUT", "/stop"),
    ("OPTIONS", "/logs"),
    ("GET", "/Ping?coreSha256=00"),
    ("GET", "/p%69ng?coreSha256=00"),
    ("GET", "/ping/x?coreSha256=00"),
    ("GET", "/ping//?coreSha256=00"),
    ("GET", "/logs/extra"),
    ("GET", "/"),
])
def test_request_without_endpoint_is_not_found(client, method, target):
    reply = client.request(method, target)
    assert reply.status == 404
    assert reply.json() == NOT_FOUND
    assert reply.header(PROTOCOL_HEADER) is None


def test_head_is_no_method_of_any_endpoint(client):
    reply = client.request("HEAD", "/logs")
    assert reply.status == 404
    # The connection must stay usable after a reply whose body a HEAD request does not receive.
    assert client.get("/logs").status == 200


def test_logs_reply_ignores_query_and_is_not_cached(client):
    reply = client.get("/logs?since=5&x")
    assert reply.status == 200
    # The whole log of a fresh hub, which under Wine holds only the entry about connection owners.
    assert reply.text == NO_OWNERS_ENTRY
    assert reply.header("content-type") == "text/plain; charset=utf-8"
    assert reply.header("cache-control") == "no-store"
    assert reply.header(PROTOCOL_HEADER) is None


@pytest.mark.parametrize("query", [
    "",
    "?",
    "?coreSha256=ab&coreSha256=ab",
    "?coreSha256=ab&extra=1",
    "?CoreSha256=ab",
    "?sha=ab",
])
def test_malformed_ping_query_is_refused_with_protocol_header(client, query):
    reply = client.get("/ping" + query)
    assert reply.status == 400
    assert reply.json() == INVALID_QUERY
    assert reply.header(PROTOCOL_HEADER) == "6"


@pytest.mark.parametrize("body", [
    "",
    "{}",
    '{"address": "A"}',
    '{"address": "A", "sessionId": "B", "extra": "C"}',
    '{"address": "A", "sessionId": "B", "sessionId": "B"}',
    '{"address": "A", "sessionId": 7}',
    '{"address": "A", "sessionId": null}',
    '{"address": "A", "sessionId": "B"} x',
    '["A"]',
    '["A", "B", "C"]',
    '"A"',
    "not json",
])
def test_start_body_that_is_no_start_request_is_refused(client, body):
    reply = client.post("/start", body, headers={"Content-Type": "application/json"})
    assert reply.status == 400
    assert reply.json() == INVALID_BODY
    assert reply.header(PROTOCOL_HEADER) is None


@pytest.mark.parametrize("body", ['{"sessionId": "B", "address": "A"}', '["B", "C"]', "[]"])
def test_stop_body_that_is_no_stop_request_is_refused(client, body):
    reply = client.post("/stop", body, headers={"Content-Type": "application/json"})
    assert reply.status == 400
    assert reply.json() == INVALID_BODY


@pytest.mark.parametrize("content_type,expected", [
    ("application/json", BAD_ADDRESS),
    ("application/json; charset=utf-8", BAD_ADDRESS),
    ("APPLICATION/JSON", BAD_ADDRESS),
    (None, BAD_ADDRESS),
    ("text/plain", REJECTED),
    ("application/jsonx", REJECTED),
    ("json", REJECTED),
])
def test_start_content_type(client, content_type, expected):
    # A body that decodes reaches the start operation, which names the bad address.
    body = json.dumps({"address": "not a pipe", "sessionId": new_session_id()})
    reply = client.post("/start", body, headers={"Content-Type": content_type})
    assert reply.json() == expected
    assert reply.status == (400 if expected is BAD_ADDRESS else 500)


def test_array_form_is_read_in_record_order(client):
    reply = client.post("/start", [new_address(), "NOT-A-SESSION"])
    assert (reply.status, reply.json()) == (400, BAD_SESSION)
    reply = client.post("/start", ["NOT-AN-ADDRESS", new_session_id()])
    assert (reply.status, reply.json()) == (400, BAD_ADDRESS)


HEX32 = "0123456789abcdef" * 2
PIPE = "\\\\.\\pipe\\NimbrelCore_"


@pytest.mark.parametrize("address,session_id,expected", [
    pytest.param(PIPE + HEX32.upper(), HEX32, BAD_ADDRESS, id="upper-case address digits"),
    pytest.param(PIPE + HEX32[:31], HEX32, BAD_ADDRESS, id="52-character address"),
    pytest.param(PIPE + HEX32 + "0", HEX32, BAD_ADDRESS, id="54-character address"),
    pytest.param(PIPE.replace("pipe", "PIPE"), HEX32, BAD_ADDRESS, id="prefix letter case"),
    pytest.param(PIPE + HEX32, HEX32[:31], BAD_SESSION, id="31-character session"),
    pytest.param(PIPE + HEX32, HEX32 + "0", BAD_SESSION, id="33-character session"),
    pytest.param(PIPE + HEX32, HEX32.upper(), BAD_SESSION, id="upper-case session"),
    pytest.param("bad", "bad", BAD_ADDRESS, id="both bad"),
])
def test_start_checks_address_then_session(client, install, address, session_id, expected):
    reply = client.post("/start", {"address": address, "sessionId": session_id})
    assert (reply.status, reply.json()) == (400, expected)
    assert install.core_calls() == []


@pytest.mark.parametrize("session_id", ["", HEX32[:31], HEX32.upper(), HEX32 + " "],
                         ids=["empty", "31 characters", "upper case", "trailing blank"])
def test_stop_checks_session(client, session_id):
    reply = client.post("/stop", {"sessionId": session_id})
    assert (reply.status, reply.json()) == (400, BAD_SESSION)


def test_stop_without_core_is_not_running(client):
    session_id = new_session_id()
    reply = client.post("/stop", {"sessionId": session_id})
    assert reply.status == 200
    assert reply.body == json.dumps(
        {"sessionId": session_id, "stopped": False, "reason": "notRunning"},
        separators=(",", ":")).encode()
    assert reply.header(PROTOCOL_HEADER) is None


@pytest.mark.parametrize("headers", [
    {"Origin": "http://127.0.0.1:47890"},
    {"Origin": "null"},
    {"Host": "evil.example:47890"},
    {"Host": "127.0.0.1"},
    {"Host": "localhost:80"},
])
def test_browser_like_request_is_forbidden_before_any_endpoint(client, headers):
    for method, target in [("GET", "/logs"), ("GET", "/ping?coreSha256=00"), ("GET", "/nothing")]:
        reply = client.request(method, target, headers=headers)
        assert reply.status == 403, (target, reply)
        assert reply.json()["code"] == "forbidden"


@pytest.mark.parametrize("host", ["localhost:47890", "127.0.0.1:47890"])
def test_hub_authority_is_allowed(client, host):
    assert client.get("/logs", headers={"Host": host}).status == 200


def test_request_without_host_is_allowed(hub):
    # Plain HTTP/1.0 clients send no Host; h2 needs :authority (or host) anyway.
    conn = Http1Connection("1.0")
    assert conn.request("GET", "/logs", headers={"Host": None}).status == 200


def test_failed_requests_leave_no_log_entry(client):
    client.get("/nothing")
    client.get("/ping")
    client.post("/start", "{}")
    client.post("/start", {"address": "bad", "sessionId": "bad"})
    client.post("/stop", {"sessionId": new_session_id()})
    assert log_entries(client) == []
