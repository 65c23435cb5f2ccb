'use strict';
// First-start data: users with their invite codes, and the "defaultPin" and "popular" configuration rows.
// Idempotent: users and invite codes are created when missing; a configuration class is filled only
// while it is empty (in file order, which is the order clients read them back).

async function seedUsers(Parse, users) {
  for (const entry of users) {
    const email = entry.email.toLowerCase();
    let user = await new Parse.Query(Parse.User).equalTo('username', email).first({ useMasterKey: true });
    if (!user) {
      user = new Parse.User();
      user.set({
        username: email,
        email,
        password: entry.password,
        inviteCode: entry.inviteCode || '',
        isDebug: entry.isDebug === true,
        balance: Number.isInteger(entry.balance) ? entry.balance : 0,
      });
      await user.save(null, { useMasterKey: true });
      if (entry.emailVerified === true) {
        user.set('emailVerified', true);
        await user.save(null, { useMasterKey: true });
      }
    }
    for (const invite of entry.inviteCodes || []) {
      const found = await new Parse.Query('InviteCode').equalTo('code', invite.code).first({ useMasterKey: true });
      if (found) continue;
      const row = new Parse.Object('InviteCode');
      row.set({ code: invite.code, used: invite.used === true, userId: user.id });
      const acl = new Parse.ACL();
      acl.setReadAccess(user.id, true);
      row.setACL(acl);
      await row.save(null, { useMasterKey: true });
    }
  }
}

async function seedRows(Parse, className, rows) {
  // (Not count(): on PostgreSQL an unconstrained count is only the planner's estimate.)
  if (await new Parse.Query(className).first({ useMasterKey: true })) return 0;
  for (const fields of rows) {
    const row = new Parse.Object(className);
    row.set(fields);
    const acl = new Parse.ACL();
    acl.setPublicReadAccess(true);
    row.setACL(acl);
    await row.save(null, { useMasterKey: true });
  }
  return rows.length;
}

async function seedAll(Parse, data) {
  await seedUsers(Parse, data.users || []);
  const pins = await seedRows(Parse, 'defaultPin', data.defaultPin || []);
  const popular = await seedRows(Parse, 'popular', data.popular || []);
  return { defaultPin: pins, popular };
}

module.exports = { seedAll };
