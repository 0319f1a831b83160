// The sign-in page at "/": what an integrator's page does with the device's
// local agent. It asks the agent for its status, asks for the device PIN when
// one is required, posts it to the agent's /auth and shows the signed-in user
// and the token. Plain HTML and inline script, nothing fetched from elsewhere.
//
// Query parameters: agent=<agent URL> (default http://127.0.0.1:19530);
// for unattended runs, pin=<PIN> fills the PIN field and auto=1 starts at once.
// The outcome is in #result's data-state: idle, pin, signed-in, blocked, error.
#include "tolva.hpp"

namespace tolva_dev {
namespace {

constexpr std::string_view kPage = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign in with this device</title>
<style>
  body { font-family: system-ui, sans-serif; max-width: 40rem; margin: 2rem auto; padding: 0 1rem; }
  .hidden { display: none; }
  code { word-break: break-all; }
  #result[data-state="blocked"], #result[data-state="error"] { color: #a00; }
</style>
</head>
<body>
<h1>Sign in with this device</h1>
<p>Device agent: <code id="agent"></code></p>
<p><button id="start" type="button">Sign in</button></p>
<form id="pin-form" class="hidden">
  <label>Device PIN <input id="pin" type="password" inputmode="numeric" autocomplete="off"></label>
  <button type="submit">Continue</button>
</form>
<p id="result" role="status" data-state="idle"></p>
<dl id="signed-in" class="hidden">
  <dt>User</dt><dd id="user"></dd>
  <dt>E-mail</dt><dd id="email"></dd>
  <dt>Device</dt><dd id="device"></dd>
  <dt>Access token</dt><dd><code id="token"></code></dd>
</dl>
<script>
"use strict";
const params = new URLSearchParams(location.search);
const agent = (params.get("agent") || "http://127.0.0.1:19530").replace(/\/+$/, "");
const $ = (id) => document.getElementById(id);
$("agent").textContent = agent;

function show(state, text) {
  $("result").dataset.state = state;
  $("result").textContent = text;
}

function blocked() {
  show("blocked", "The device agent could not be reached from this page: it is not running, " +
                  "or it does not accept requests from " + location.origin + ".");
}

function askForPin(text) {
  $("pin-form").classList.remove("hidden");
  $("pin").focus();
  show("pin", text);
}

async function start() {
  let response;
  try {
    response = await fetch(agent + "/status");
  } catch (e) {
    return blocked();
  }
  if (!(response.headers.get("content-type") || "").startsWith("application/json"))
    return show("error", "Device agent: " + await response.text());
  const status = await response.json();
  $("device").textContent = status.device_id;
  if (status.pin_required && !$("pin").value) return askForPin("Enter the device PIN.");
  return signIn();
}

async function signIn() {
  let response;
  try {
    response = await fetch(agent + "/auth", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ pin: $("pin").value }),
    });
  } catch (e) {
    return blocked();
  }
  const body = await response.json().catch(() => ({}));
  if (response.ok && body.ok) {
    $("user").textContent = body.user_id;
    $("email").textContent = body.email;
    $("device").textContent = body.device_id;
    $("token").textContent = body.access_token;
    $("signed-in").classList.remove("hidden");
    $("pin-form").classList.add("hidden");
    return show("signed-in", "Signed in as " + body.email + ".");
  }
  if (body.error === "pin_required" || body.error === "pin_invalid") return askForPin(body.message);
  show("error", body.message || "The device agent answered HTTP " + response.status + ".");
}

$("start").addEventListener("click", start);
$("pin-form").addEventListener("submit", (event) => { event.preventDefault(); signIn(); });
if (params.has("pin")) $("pin").value = params.get("pin");
if (params.get("auto") === "1") start();
</script>
</body>
</html>
)html";

}  // namespace

Response Tolva::page(const Request& request) {
  Response response(http::status::ok, request.version());
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.body() = kPage;
  return response;
}

}  // namespace tolva_dev
