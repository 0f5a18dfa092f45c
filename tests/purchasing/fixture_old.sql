-- A trading database of the older kind (built without the optional columns): no c_type
-- in tetfbasicinfo, one cash amount en_total_balance per constituent.
-- 510800 Shanghai ETF; instance 201 creates 2 baskets of it.
insert into tetfbasicinfo (c_market_no, vc_report_code, vc_etf_code, vc_fund_code, vc_fund_code2, l_report_unit, en_maxcash_ratio, l_record_num, en_nav, en_nav_percu, c_creationredem_type, en_estimatecash, c_import_type, c_rival_market) values
  ('1', '510800', '510801', 'F510800', null, 500000, 0.5, 2, 1.5, 750000, '1', 0, '1', null);

insert into tetfstocklistinfo (c_market_no, vc_report_code, vc_stock_code, l_stock_amount, c_cash_type, en_price_ratio, en_total_balance) values
  ('1', '510800', '600201', 0,   '2', 0,   500),
  ('1', '510800', '600202', 100, '3', 0.1, 300);

insert into tstockinfo (vc_inter_code, vc_report_code, c_market_no, vc_stock_name, c_stock_type, c_stop_flag, en_yesterday_close_price, en_uplimited_price, en_downlimited_price) values
  ('510800', '510800', '1', '旧ETF', 'F', '0', 1.5, 1.65, 1.35),
  ('600201', '600201', '1', '旧甲', '1', '0', 10, 11, 9),
  ('600202', '600202', '1', '旧乙', '1', '0', 20, 22, 18);

insert into tcl_tradeinstance (l_instance_id, c_combi_type, c_execute_status, c_status, l_invest_times, l_fund_id, l_asset_id, l_basecombi_id, vc_instance_no, vc_inter_code1) values
  (201, 'A', '1', '1', 2, 101, 1011, 10111, 'P-201', '510800');
