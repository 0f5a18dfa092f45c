-- Trade instances of fund 101. ETF instances name their ETF in vc_inter_code1.
insert into tcl_tradeinstance (l_instance_id, c_combi_type, c_execute_status, c_status, l_invest_times, l_fund_id, l_asset_id, l_basecombi_id, vc_instance_no, vc_inter_code1) values
  (3001, 'A', '1', '1', 3, 101, 1011, 10111, 'ETF-A-3001', '510050.SH'),  -- ETF instance, combination type A, started (holds 100 ETF shares)
  (3002, 'B', '1', '1', 2, 101, 1011, 10111, 'ETF-B-3002', '510050.SH'),  -- ETF instance, combination type B, holds the ETF
  (3003, 'B', '1', '1', 1, 101, 1011, 10111, 'ETF-B-3003', '510050.SH'),  -- ETF instance, combination type B, no ETF holding
  (3004, 'C', '1', '1', 1, 101, 1012, 10121, 'IF-C-3004',  null),  -- index-futures instance with detail rows
  (3005, 'A', '1', '1', 3, 101, 1011, 10111, 'ETF-A-3005', '510050.SH'),  -- creation case for get_purchasing_info
  (3006, 'B', '1', '1', 2, 101, 1011, 10111, 'ETF-B-3006', '510050.SH'),  -- redemption case: 2,500,000 ETF shares
  (3007, 'A', '1', '1', 2, 101, 1011, 10111, 'ETF-A-3007', '159901.SZ'),  -- Shenzhen single-market ETF instance
  (3008, 'A', '1', '1', 1, 101, 1011, 10111, 'ETF-A-3008', '159919.SZ'),  -- cross-market ETF instance
  (3009, 'C', '1', '1', 1, 101, 1012, 10121, 'IF-C-3009',  null);  -- index-futures instance without detail rows

-- Detail rows of index-futures instance 3004: 600036 is held (5000 over two accounts),
-- 600519 has a fractional amount, 601318 a null price, IF1806.CF no tstockinfo row.
insert into tcl_tradeinstancedetail (l_instance_id, vc_inter_code, c_position_flag, en_amount, en_replace_amount, c_replace_status, vc_inter_code0, en_amount0, vc_inter_code1, vc_inter_code2, vc_inter_code3, c_price_type, en_price) values
  (3004, '600036.SH', '1', 5000,  0,   '0', 'IF1806.CF', 1,    '510050.SH', null,        null,        '1', 5.55),
  (3004, '600519.SH', '1', 300.7, 100, '1', 'IF1806.CF', 1,    null,        null,        null,        '0', 75.20),
  (3004, '601318.SH', '1', 2000,  0,   '0', 'IF1806.CF', 1,    '601601.SH', '601628.SH', '601336.SH', '0', null),
  (3004, 'IF1806.CF', '2', 2,     0,   '0', null,        null, null,        null,        null,        '1', 3821.40);
