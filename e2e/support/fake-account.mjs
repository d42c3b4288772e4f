// A fake account service of both regions for end-to-end tests, on the fake
// HTTPS server of fake-https.mjs. It answers the requests the reader makes
// with the reply shapes the reader reads: service profiles, the authorization
// page (it approves at once and redirects to the reader's loopback callback,
// checking PKCE at the token exchange), tokens, identity, refresh with
// rotation, sign-out, e-mail codes, password sign-in, registration, password
// reset and phone binding. Everything it received is in `server.requests`.
import { createHash, randomBytes } from "node:crypto";

import { startFakeHttps } from "./fake-https.mjs";
import { buildOrigins, hostsOf, readerEnv } from "./reader-env.mjs";

const b64url = (bytes) => Buffer.from(bytes).toString("base64url");
const stamp = (ms) => new Date(ms).toISOString();
const error = (status, code) => ({ status, json: { error: { code } } });
const mask = (email) => email.replace(/^(.).*@/, "$1***@");
const maskPhone = (phone) => `${phone.slice(0, 3)}****${phone.slice(-4)}`;

/**
 * Starts the service for the origins of `build` (the reader binary or its
 * build folder, or the origins themselves as buildOrigins gives them).
 * inject(path, reply) makes the next request to `path` get `reply` (a status
 * and a JSON body) instead. Options can be changed later through `set`:
 *   expiresIn       token lifetime in seconds (default 3600)
 *   authorize       "approve" (default) or "deny" for the authorization page
 *   profileRegion   "com", "cn" or null (no profile) for the service profiles
 *   requirePhone    password sign-in of accounts without a phone answers phone_binding_required
 */
async function startFakeAccount(build, options = {}) {
  const origins = typeof build === "string" ? buildOrigins(build) : build;
  const server = await startFakeHttps({ hosts: hostsOf(origins) });
  const settings = { expiresIn: 3600, authorize: "approve", profileRegion: "com", requirePhone: false, ...options };
  const otpCode = "246810";
  const users = new Map(); // email -> { id, email, password, phone, displayName }
  const grants = new Map(); // authorization code -> { challenge, redirectUri, email }
  const access = new Map(); // access token -> session
  const refresh = new Map(); // refresh token -> session
  const sessions = [];
  let serial = 0;

  const regionOf = (host) =>
    host === new URL(origins.accountDomestic).hostname ? "domestic" : "overseas";

  function addUser({ email, password, phone = null, displayName = null }) {
    const user = { id: `u-${++serial}`, email, password, phone, displayName };
    users.set(email, user);
    return user;
  }

  function issue(session) {
    const tokens = { access_token: `at-${b64url(randomBytes(18))}`, refresh_token: `rt-${b64url(randomBytes(18))}` };
    access.set(tokens.access_token, session);
    refresh.set(tokens.refresh_token, session);
    session.tokens = tokens;
    return { ...tokens, token_type: "Bearer", expires_in: settings.expiresIn };
  }

  function identity(session) {
    const user = session.user;
    return {
      user: { id: user.id, email: user.email, ...(user.displayName ? { display_name: user.displayName } : {}) },
      session: { session_id: session.id, app_id: "velm-reader" },
    };
  }

  function signIn(user, region) {
    const session = { id: `s-${++serial}`, user, region, alive: true, refreshed: 0 };
    sessions.push(session);
    return { ...issue(session), ...identity(session) };
  }

  // One-shot replies that take the place of the next answer on a path.
  const injected = new Map();
  const route = server.route.bind(server);
  server.route = (method, path, handler, options) =>
    route(method, path, (req) => {
      const queue = injected.get(path);
      if (queue?.length) return queue.shift();
      return handler(req);
    }, options);

  const bearer = (req) => access.get(String(req.headers.authorization ?? "").replace(/^Bearer /, ""));

  // Service profiles.
  const profile = (req) => {
    if (!settings.profileRegion) return { status: 404, json: {} };
    const region = settings.profileRegion;
    const now = Date.now();
    return {
      json: {
        schema: "velm.service-profile.v1",
        appId: "velm-reader",
        resolution: "network-default",
        region,
        issuer: region === "cn" ? origins.accountDomestic : origins.accountOverseas,
        locale: region === "cn" ? "zh" : req.query.get("locale") === "en" ? "en" : "zh",
        issuedAt: stamp(now - 1000),
        expiresAt: stamp(now + 240_000),
      },
    };
  };
  server.route("GET", "/.well-known/velm-service-profile", profile);
  server.route("GET", "/.well-known/tarsel-service-profile", profile);

  // The authorization page: the person signs in as the first user at once.
  server.route("GET", "/app/authorize", (req) => {
    const q = req.query;
    const redirect = q.get("redirect_uri") ?? "";
    if (q.get("app_id") !== "velm-reader" || q.get("code_challenge_method") !== "S256" ||
        !/^http:\/\/127\.0\.0\.1:\d+\/account\/callback$/.test(redirect) || !q.get("state")) {
      return { status: 400, body: "bad authorization request" };
    }
    const target = new URL(redirect);
    target.searchParams.set("state", q.get("state"));
    if (settings.authorize === "deny") {
      target.searchParams.set("error", "access_denied");
    } else {
      const code = `ac-${b64url(randomBytes(12))}`;
      const [first] = users.values();
      grants.set(code, { challenge: q.get("code_challenge"), redirectUri: redirect, user: first });
      target.searchParams.set("code", code);
    }
    return { status: 302, headers: { location: target.href }, body: "" };
  });

  server.route("POST", "/api/v1/app/token", (req) => {
    const body = req.json();
    const grant = grants.get(body.code);
    grants.delete(body.code);
    if (!grant || body.app_id !== "velm-reader" || body.redirect_uri !== grant.redirectUri) return error(400, "invalid_grant");
    const challenge = createHash("sha256").update(String(body.code_verifier ?? ""), "ascii").digest("base64url");
    if (challenge !== grant.challenge) return error(400, "invalid_grant");
    const session = { id: `s-${++serial}`, user: grant.user, region: regionOf(req.host), alive: true, refreshed: 0 };
    sessions.push(session);
    return { json: issue(session) };
  });

  server.route("GET", "/api/v1/me", (req) => {
    const session = bearer(req);
    if (!session?.alive) return error(401, "unauthorized");
    return { json: identity(session) };
  });

  server.route("POST", "/api/v1/auth/refresh", (req) => {
    const body = req.json();
    const session = refresh.get(body.refresh_token);
    if (!session?.alive || body.app_id !== "velm-reader") return error(401, "invalid_refresh_token");
    // Rotation: the old pair stops working.
    refresh.delete(body.refresh_token);
    access.delete(session.tokens.access_token);
    session.refreshed++;
    const tokens = issue(session);
    return { json: tokens };
  });

  server.route("POST", "/api/v1/auth/logout", (req) => {
    const session = bearer(req);
    if (session) session.alive = false;
    return { json: { ok: true } };
  });

  server.route("POST", "/api/v1/auth/login", (req) => {
    const body = req.json();
    const user = [...users.values()].find((u) => u.email === body.email || (u.phone && u.phone === body.email));
    if (!user || user.password !== body.password) return error(401, "invalid_credentials");
    if (settings.requirePhone && !user.phone) return error(403, "phone_binding_required");
    return { json: signIn(user, regionOf(req.host)) };
  });

  // E-mail codes: sign-in by code (welcome_auth) and, overseas, password reset.
  server.route("POST", "/api/v1/auth/email-otp/send", (req) => {
    const body = req.json();
    if (body.purpose === "reset_password") {
      if (!users.has(body.email)) return error(404, "not_found");
      return { json: { ok: true, email_masked: mask(body.email), cooldown_seconds: 90 } };
    }
    return { json: { ok: true } };
  });
  server.route("POST", "/api/v1/auth/email-otp/verify", (req) => {
    const body = req.json();
    if (body.code !== otpCode) return error(400, "invalid_otp");
    const user = users.get(body.email) ?? addUser({ email: body.email, password: null });
    return { json: signIn(user, regionOf(req.host)) };
  });

  // Registration.
  server.route("POST", "/api/v1/auth/register/precheck", (req) => {
    const body = req.json();
    return users.has(body.email) ? error(409, "email_taken") : { json: { ok: true } };
  });
  server.route("POST", "/api/v1/auth/register/email-otp/send", (req) => {
    const body = req.json();
    if (users.has(body.email)) return error(409, "email_taken");
    return { json: { ok: true, email_masked: mask(body.email), cooldown_seconds: 90 } };
  });
  server.route("POST", "/api/v1/auth/register/phone-otp/send", (req) => {
    const body = req.json();
    return { json: { ok: true, phone_masked: maskPhone(String(body.phone ?? "")), cooldown_seconds: 60 } };
  });
  server.route("POST", "/api/v1/auth/register/complete", (req) => {
    const body = req.json();
    if (users.has(body.email)) return error(409, "email_taken");
    if (body.code !== otpCode) return error(400, "invalid_otp");
    const user = addUser({ email: body.email, password: body.password, phone: body.phone ?? null });
    return { status: 201, json: signIn(user, regionOf(req.host)) };
  });

  // Phone binding.
  server.route("POST", "/api/v1/auth/bind-phone/send", (req) => {
    const body = req.json();
    const user = users.get(body.email);
    if (!user || user.password !== body.password) return error(401, "invalid_credentials");
    return { json: { ok: true, phone_masked: maskPhone(String(body.phone)), cooldown_seconds: 60 } };
  });
  server.route("POST", "/api/v1/auth/bind-phone/complete", (req) => {
    const body = req.json();
    const user = users.get(body.email);
    if (!user || user.password !== body.password) return error(401, "invalid_credentials");
    if (body.code !== otpCode) return error(400, "invalid_otp");
    user.phone = body.phone;
    return { status: 201, json: signIn(user, regionOf(req.host)) };
  });

  // Password reset: the overseas form signs in afterwards, the domestic one does not.
  const resetComplete = (req) => {
    const body = req.json();
    const user = users.get(body.email);
    if (!user) return error(404, "not_found");
    if (body.code !== otpCode) return error(400, "invalid_otp");
    if (body.new_password === user.password) return error(400, "same_password");
    user.password = body.new_password;
    return { json: body.auto_login ? signIn(user, regionOf(req.host)) : { ok: true } };
  };
  server.route("POST", "/api/v1/auth/reset-password/complete", resetComplete);
  server.route("POST", "/api/v1/auth/complete-password-reset", resetComplete);
  server.route("POST", "/api/v1/auth/reset-password", (req) => {
    const body = req.json();
    if (!users.has(body.email)) return error(404, "not_found");
    return { json: { ok: true, email_masked: mask(body.email), cooldown_seconds: 60 } };
  });

  // The official website and the account pages the reader opens in the browser.
  for (const path of ["/", "/zh", "/en", "/me", "/zh/me", "/login", "/zh/login", "/zh/reset", "/reset-password", "/zh/reset-password"]) {
    server.route("GET", path, () => ({ status: 200, headers: { "content-type": "text/html" }, body: "<!doctype html><title>fake</title>" }));
  }

  return {
    server,
    origins,
    otpCode,
    users,
    sessions,
    env: readerEnv(server, origins),
    addUser,
    inject(path, reply) {
      if (!injected.has(path)) injected.set(path, []);
      injected.get(path).push(reply);
    },
    set(changes) {
      Object.assign(settings, changes);
    },
    /** Requests received on `path` (any method, any host). */
    received: (path) => server.requests.filter((r) => r.path === path),
    close: () => server.close(),
  };
}

export { startFakeAccount };
