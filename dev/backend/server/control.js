'use strict';
// Test knobs: routes that change how the fake provider, the proxy, the drawing tasks, "getConfigs",
// the "popular" rows, check-in and the pictures behave. Every route needs the header X-Parse-Master-Key.

const express = require('express');
const k = require('./knobs');
const { safeEqual } = require('./util');

function createControlRouter({ masterKey }) {
  const router = express.Router();
  router.use((req, res, next) => {
    if (!safeEqual(req.get('x-parse-master-key') || '', masterKey)) {
      res.status(403).json({ error: 'forbidden: the X-Parse-Master-Key header is missing or wrong' });
      return;
    }
    next();
  });
  router.use(express.json({ type: () => true, limit: '2mb', strict: false }));

  const state = () => ({
    provider: k.knobs.provider,
    drawing: k.knobs.drawing,
    configs: k.configsView(),
    popular: k.knobs.popular,
    checkin: k.knobs.checkin,
    images: k.knobs.images,
  });
  const patchRoute = (setter) => (req, res) => {
    const error = setter(req.body === undefined ? {} : req.body);
    if (error) res.status(400).json({ error });
    else res.json(state());
  };

  router.get('/', (req, res) => res.json(state()));
  router.post('/reset', (req, res) => {
    k.reset();
    res.json(state());
  });
  router.get('/provider', (req, res) => res.json(k.knobs.provider));
  router.post('/provider', patchRoute(k.setProvider));
  router.get('/provider/requests', (req, res) => {
    const requests = k.knobs.providerRequests;
    res.json({
      requests,
      counts: {
        provider: {
          total: requests.length,
          chat: requests.filter((r) => r.endpoint === 'chat').length,
          images: requests.filter((r) => r.endpoint === 'images').length,
        },
        proxy: { ...k.knobs.proxy },
      },
      proxyRequests: k.knobs.proxyRequests,
    });
  });
  router.post('/drawing', patchRoute(k.setDrawing));
  router.post('/configs', patchRoute(k.setConfigs));
  router.post('/popular', patchRoute(k.setPopular));
  router.post('/checkin', patchRoute(k.setCheckin));
  router.post('/images', patchRoute(k.setImages));
  router.get('/images/requests', (req, res) => res.json({ requests: k.knobs.imageRequests }));
  router.use((err, req, res, next) => {
    if (err && err.type === 'entity.parse.failed') res.status(400).json({ error: 'the body is not valid JSON' });
    else next(err);
  });
  return router;
}

module.exports = { createControlRouter };
