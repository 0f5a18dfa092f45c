-- Revised substitution prices of operators 1001 and 1002: 600000 has only operator 1001's,
-- 600009 only operator 1002's, 600036 both.
insert into tcl_revisedprice (vc_inter_code, l_add_operator, en_yjtpxz_price, en_zjtpxz_price) values
  ('600000.SH', 1001, 5.68,  5.46),
  ('600009.SH', 1002, 11.19, 10.53),
  ('600036.SH', 1001, 5.63,  5.41),
  ('600036.SH', 1002, 5.69,  5.35);
