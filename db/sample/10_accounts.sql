-- Stockholder accounts of fund 101 (and one of fund 102), the database accounts of the
-- trading system, and the accounts the sqlbridge library accepts.
insert into tstockholder (vc_stockholder_id, c_market_no, vc_bind_seat, l_fund_id, vc_holder_name) values
  ('A100000001', '1', '20001',  101, '示范基金一号'),
  ('0100000001', '2', '300001', 101, '示范基金一号'),
  ('A100000002', '1', '20002',  102, '示范基金二号');

-- The privileged account (type 5); its password is Trade#2018, stored encrypted with the
-- built-in key. db/build puts the cipher text in place of the token.
insert into qzuserpassword (vc_user_name, vc_password, l_user_type) values
  ('morel_trade', '@PRIV_CIPHER@', 5);

insert into sqlbridge_users (username, password) values
  ('morel_ro',    'ro_pass'),  -- the limited account of if-config.xml
  ('morel_trade', 'Trade#2018');  -- the privileged account
