-- Small purchasing cases, loaded after the sample's accounts (10_accounts.sql) into an
-- otherwise empty trading database.
--
-- 510900 Shanghai ETF, maximum cash ratio 0.2, estimated cash 100 per basket, unit
-- 1,000,000 shares; one constituent 600100 (type 1, 100 per basket, ratio 0.1,
-- previous close 9.5, quoted at 10).
--   101 creation: 150 shares of 600100 held, 300 in the unit (plus rows of another
--       holder and another investment type that must not count).
--   102 redemption: 2,500,000 ETF shares held.
--   103 creation with a fund id that is not an integer (the fee cannot be asked).
-- 159900 Shenzhen single-market ETF, value per basket 1,000,000,000 (ratio never binds):
--   000100 type 1 (close 5, quoted 5.5), 000200 type 0 (100 per basket; held
--   870 after sales and ETF orders, unit 1000), 000300 suspended (close 8, quoted 9).
--   104 creation.
insert into tetfbasicinfo (c_market_no, vc_report_code, vc_etf_code, vc_fund_code, vc_fund_code2, l_report_unit, en_maxcash_ratio, l_record_num, en_nav, en_nav_percu, c_creationredem_type, en_estimatecash, c_import_type, c_rival_market, c_type) values
  ('1', '510900', '510901', 'F510900', 'F510902', 1000000, 0.2, 1, 1.0125, 1012500, '1', 100, '1', null, '1'),
  ('2', '159900', '159900', 'F159900', null, 100000, 0.5, 3, 2.5, 1000000000, '1', 0, '1', null, '1');

insert into tetfstocklistinfo (c_market_no, vc_report_code, vc_stock_code, l_stock_amount, c_cash_type, en_price_ratio, en_total_balance, en_purchase_balance, en_redeem_balance) values
  ('1', '510900', '600100', 100, '1', 0.1, 0, 0, 0),
  ('2', '159900', '000100', 200, '1', 0.1, 0, 0, 0),
  ('2', '159900', '000200', 100, '0', 0,   0, 0, 0),
  ('2', '159900', '000300', 100, '1', 0.1, 0, 0, 0);

insert into tstockinfo (vc_inter_code, vc_report_code, c_market_no, vc_stock_name, c_stock_type, c_stop_flag, en_yesterday_close_price, en_uplimited_price, en_downlimited_price) values
  ('510900', '510900', '1', '测试ETF', 'F', '0', 1.01, 1.11, 0.91),
  ('600100', '600100', '1', '测试股份', '1', '0', 9.5, 10.45, 8.55),
  ('159900', '159900', '2', '深证ETF', 'F', '0', 2.5, 2.75, 2.25),
  ('000100', '000100', '2', '深甲', '1', '0', 5, 5.5, 4.5),
  ('000200', '000200', '2', '深乙', '1', '0', 4, 4.4, 3.6),
  ('000300', '000300', '2', '深丙 停牌', '1', '1', 8, 8.8, 7.2);

insert into tcl_tradeinstance (l_instance_id, c_combi_type, c_execute_status, c_status, l_invest_times, l_fund_id, l_asset_id, l_basecombi_id, vc_instance_no, vc_inter_code1) values
  (101, 'A', '1', '1', 2, 101, 1011, 10111, 'P-101', '510900'),
  (102, 'B', '1', '1', 5, 101, 1011, 10111, 'P-102', '510900'),
  (103, 'A', '1', '1', 1, 'F-1', 1011, 10111, 'P-103', '510900'),
  (104, 'A', '1', '1', 1, 101, 1011, 10111, 'P-104', '159900');

insert into tinstancestock (l_batch_serial_no, vc_inter_code, c_position_flag, c_market_no, vc_stockholder_id, vc_bind_seat, c_invest_type, l_current_amount, L_SZCMT0_FROZEN_AMOUNT, l_prebuy_amount, l_presale_amount, l_buy_amount, l_sale_amount, l_accusale_amount, l_etf_apply_amount, l_etf_redeem_amount) values
  (101, '600100', '1', '1', 'A100000001', '20001', '1', 150, 0, 0, 0, 0, 0, 0, 0, 0),
  (101, '600100', '1', '1', 'A100000002', '20002', '1', 1000, 0, 0, 0, 0, 0, 0, 0, 0),
  (101, '600100', '1', '1', 'A100000001', '20001', '2', 1000, 0, 0, 0, 0, 0, 0, 0, 0),
  (102, '510900', '1', '1', 'A100000001', '20001', '1', 2500000, 0, 0, 0, 0, 0, 0, 0, 0),
  (102, '600100', '1', '1', 'A100000001', '20001', '1', 1000, 0, 0, 0, 0, 0, 0, 0, 0),
  (103, '600100', '1', '1', 'A100000001', '20001', '1', 1000, 0, 0, 0, 0, 0, 0, 0, 0),
  -- 1000 - 100 frozen + 50 sold - 20 applied - 10 redeemed - (50 + 30 presold - 20 - 10) = 870
  (104, '000200', '1', '2', '0100000001', '300001', '1', 1000, 100, 0, 30, 0, 50, 0, 20, 10),
  (104, '000100', '1', '2', '0100000001', '300001', '1', 5000, 0, 0, 0, 0, 0, 0, 0, 0);

insert into tunitstock (c_market_no, vc_inter_code, vc_stockholder_id, vc_bind_seat, c_invest_type, l_current_amount) values
  ('1', '600100', 'A100000001', '20001', '1', 300),
  ('1', '600100', 'A100000002', '20002', '1', 5000),
  ('1', '600100', 'A100000001', '20001', '2', 5000),
  ('2', '000200', '0100000001', '300001', '1', 1000);
