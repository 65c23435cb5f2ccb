'use strict';
// E-mail adapter that writes each message as one JSON line {to, subject, text, link, kind, at} to a file
// instead of sending it.

const fs = require('node:fs');

function createFileMailAdapter(mailFile, appName) {
  const append = (entry) => {
    fs.appendFileSync(mailFile, JSON.stringify({ ...entry, at: new Date().toISOString() }) + '\n', { mode: 0o600 });
  };
  return {
    sendMail({ to, subject, text }) {
      const link = (String(text || '').match(/https?:\/\/\S+/) || [null])[0];
      append({ to, subject, text, link, kind: 'mail' });
      return Promise.resolve();
    },
    sendVerificationEmail({ link, user }) {
      const to = user.get('email');
      append({
        to,
        subject: `Please verify your e-mail for ${appName}`,
        text: `Hi,\n\nplease confirm the e-mail address ${to} for your ${appName} account by opening this link:\n${link}\n`,
        link,
        kind: 'verification',
      });
      return Promise.resolve();
    },
    sendPasswordResetEmail({ link, user }) {
      const to = user.get('email') || user.get('username');
      append({
        to,
        subject: `Password reset for ${appName}`,
        text: `Hi,\n\nyou asked to reset your ${appName} password. Open this link to choose a new one:\n${link}\n`,
        link,
        kind: 'passwordReset',
      });
      return Promise.resolve();
    },
  };
}

module.exports = { createFileMailAdapter };
