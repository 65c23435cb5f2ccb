'use strict';
// The small product web site: a home page, the terms of service and the privacy policy.

const express = require('express');

const page = (title, body) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title} · Talvora</title>
<style>body{font-family:system-ui,sans-serif;max-width:44rem;margin:2rem auto;padding:0 1rem;line-height:1.55;color:#222}
h1{background:linear-gradient(90deg,#2194ff,#9462ff);-webkit-background-clip:text;background-clip:text;color:transparent}
nav a{margin-right:1rem}</style></head>
<body><nav><a href="/site">Home</a><a href="/site/service">Terms of Service</a><a href="/site/privacy">Privacy Policy</a></nav>
<h1>${title}</h1>${body}</body></html>`;

function createSiteRouter() {
  const router = express.Router();
  router.get('/', (req, res) => {
    res.type('html').send(
      page(
        'Talvora',
        `<p>Talvora is a desktop chat client: several conversations side by side, markdown answers with
highlighted code, drawings with upscale and variations, and a translation panel.</p>
<p>This page is served by the local development backend.</p>`,
      ),
    );
  });
  router.get('/service', (req, res) => {
    res.type('html').send(
      page(
        'Terms of Service',
        `<p>Last updated: 1 January 2025.</p>
<h2>1. Your account</h2><p>You are responsible for keeping your password safe and for what is done with your account.</p>
<h2>2. Fair use</h2><p>Do not use the service to create unlawful, hateful or misleading content, or to overload it.</p>
<h2>3. Coins</h2><p>Coins have no cash value and cannot be transferred to another account.</p>
<h2>4. Changes</h2><p>We may change these terms; we announce important changes in the app.</p>`,
      ),
    );
  });
  router.get('/privacy', (req, res) => {
    res.type('html').send(
      page(
        'Privacy Policy',
        `<p>Last updated: 1 January 2025.</p>
<h2>What we store</h2><p>Your e-mail address, your coin balance and your invite codes. Conversations stay on your device.</p>
<h2>What we send</h2><p>Messages you send are passed to the AI service only to produce an answer.</p>
<h2>Your rights</h2><p>Write to support@talvora.test to see or delete your data.</p>`,
      ),
    );
  });
  return router;
}

module.exports = { createSiteRouter };
