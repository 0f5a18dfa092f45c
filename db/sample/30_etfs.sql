-- ETFs: 510050 (Shanghai, 50 constituents), 159901 (Shenzhen, single market) and
-- 159919 (Shenzhen, cross-market with Shanghai constituents). NAV per basket is the
-- basket's value at previous close plus the estimated cash.
insert into tetfbasicinfo (c_market_no, vc_report_code, vc_etf_code, vc_fund_code, vc_fund_code2, l_report_unit, en_maxcash_ratio, l_record_num, en_nav, en_nav_percu, c_creationredem_type, en_estimatecash, c_import_type, c_rival_market) values
  ('1', '510050', '510051', '510050', '510052', 1000000, 0.5, 50, 2.9619, 2961871.45, '1', 1523.45, '1', null),
  ('2', '159901', '159901', '159901', null,     200000,  0.3, 5,  3.2960, 659200.70,  '1', -210.30, '1', null),
  ('2', '159919', '159919', '159919', null,     100000,  0.5, 6,  3.8225, 382254.00,  '1', 812.00,  '1', '1');

-- c_type: '1' single-market, '2' cross-market.
update tetfbasicinfo set c_type = '1' where vc_report_code = '510050'; -- optional
update tetfbasicinfo set c_type = '1' where vc_report_code = '159901'; -- optional
update tetfbasicinfo set c_type = '2' where vc_report_code = '159919'; -- optional

-- 510050: cash types 0 (forbidden) 600028 600030 600050 600309; 2 (must) 600015 600196;
-- 3 600276 600340; 4 600519 600547; every other constituent 1 (allowed, 10% premium).
insert into tetfstocklistinfo (c_market_no, vc_report_code, vc_stock_code, l_stock_amount, c_cash_type, en_price_ratio, en_total_balance) values
  ('1', '510050', '600000', 10800, '1', 0.1, 0),
  ('1', '510050', '600009', 4200,  '1', 0.1, 0),
  ('1', '510050', '600010', 1800,  '1', 0.1, 0),
  ('1', '510050', '600015', 7400,  '2', 0,   62530.00),
  ('1', '510050', '600016', 9900,  '1', 0.1, 0),
  ('1', '510050', '600019', 1100,  '1', 0.1, 0),
  ('1', '510050', '600028', 4500,  '0', 0,   0),
  ('1', '510050', '600030', 1000,  '0', 0,   0),
  ('1', '510050', '600031', 2600,  '1', 0.1, 0),
  ('1', '510050', '600036', 14000, '1', 0.1, 0),
  ('1', '510050', '600048', 2800,  '1', 0.1, 0),
  ('1', '510050', '600050', 1900,  '0', 0,   0),
  ('1', '510050', '600104', 3400,  '1', 0.1, 0),
  ('1', '510050', '600111', 8300,  '1', 0.1, 0),
  ('1', '510050', '600196', 1300,  '2', 0,   33371.00),
  ('1', '510050', '600276', 2900,  '3', 0.1, 78967.00),
  ('1', '510050', '600309', 2000,  '0', 0,   0),
  ('1', '510050', '600340', 1600,  '3', 0.1, 59680.00),
  ('1', '510050', '600519', 800,   '4', 0,   60160.00),
  ('1', '510050', '600547', 16100, '4', 0,   74221.00),
  ('1', '510050', '600585', 3600,  '1', 0.1, 0),
  ('1', '510050', '600690', 1400,  '1', 0.1, 0),
  ('1', '510050', '600745', 2100,  '1', 0.1, 0),
  ('1', '510050', '600809', 300,   '1', 0.1, 0),
  ('1', '510050', '600837', 3200,  '1', 0.1, 0),
  ('1', '510050', '600887', 7200,  '1', 0.1, 0),
  ('1', '510050', '600900', 1000,  '1', 0.1, 0),
  ('1', '510050', '601006', 2200,  '1', 0.1, 0),
  ('1', '510050', '601012', 2700,  '1', 0.1, 0),
  ('1', '510050', '601088', 4000,  '1', 0.1, 0),
  ('1', '510050', '601166', 8600,  '1', 0.1, 0),
  ('1', '510050', '601186', 2600,  '1', 0.1, 0),
  ('1', '510050', '601211', 3800,  '1', 0.1, 0),
  ('1', '510050', '601288', 13200, '1', 0.1, 0),
  ('1', '510050', '601318', 1100,  '1', 0.1, 0),
  ('1', '510050', '601328', 6900,  '1', 0.1, 0),
  ('1', '510050', '601390', 2300,  '1', 0.1, 0),
  ('1', '510050', '601398', 18700, '1', 0.1, 0),
  ('1', '510050', '601601', 1000,  '1', 0.1, 0),
  ('1', '510050', '601628', 2300,  '1', 0.1, 0),
  ('1', '510050', '601668', 1000,  '1', 0.1, 0),
  ('1', '510050', '601688', 2700,  '1', 0.1, 0),
  ('1', '510050', '601766', 1200,  '1', 0.1, 0),
  ('1', '510050', '601818', 10200, '1', 0.1, 0),
  ('1', '510050', '601857', 5400,  '1', 0.1, 0),
  ('1', '510050', '601888', 7800,  '1', 0.1, 0),
  ('1', '510050', '601899', 2500,  '1', 0.1, 0),
  ('1', '510050', '601919', 4700,  '1', 0.1, 0),
  ('1', '510050', '601988', 10700, '1', 0.1, 0),
  ('1', '510050', '601998', 8400,  '1', 0.1, 0);

-- 159901: Shenzhen constituents only.
insert into tetfstocklistinfo (c_market_no, vc_report_code, vc_stock_code, l_stock_amount, c_cash_type, en_price_ratio, en_total_balance) values
  ('2', '159901', '000002', 14800, '1', 0.1, 0),
  ('2', '159901', '000333', 2800,  '1', 0.1, 0),
  ('2', '159901', '000651', 3700,  '1', 0.1, 0),
  ('2', '159901', '002415', 4300,  '0', 0,   0),
  ('2', '159901', '300750', 500,   '2', 0,   91300.00);

-- 159919: Shenzhen constituents (type 1) and Shanghai ones (type 3).
insert into tetfstocklistinfo (c_market_no, vc_report_code, vc_stock_code, l_stock_amount, c_cash_type, en_price_ratio, en_total_balance) values
  ('2', '159919', '000002', 7600,  '1', 0.1, 0),
  ('2', '159919', '000333', 1300,  '1', 0.1, 0),
  ('2', '159919', '300059', 4100,  '1', 0.1, 0),
  ('1', '159919', '600000', 7300,  '3', 0.1, 40661.00),
  ('1', '159919', '600036', 10400, '3', 0.1, 57408.00),
  ('1', '159919', '601318', 1400,  '3', 0.1, 77840.00);

-- Cash per basket on creation and on redemption (0 for types 0 and 1).
update tetfstocklistinfo set en_purchase_balance = 0, en_redeem_balance = 0; -- optional
update tetfstocklistinfo set en_purchase_balance = 63155.30, en_redeem_balance = 62530.00 where vc_report_code = '510050' and vc_stock_code = '600015'; -- optional
update tetfstocklistinfo set en_purchase_balance = 33704.71, en_redeem_balance = 33371.00 where vc_report_code = '510050' and vc_stock_code = '600196'; -- optional
update tetfstocklistinfo set en_purchase_balance = 86863.70, en_redeem_balance = 78967.00 where vc_report_code = '510050' and vc_stock_code = '600276'; -- optional
update tetfstocklistinfo set en_purchase_balance = 65648.00, en_redeem_balance = 59680.00 where vc_report_code = '510050' and vc_stock_code = '600340'; -- optional
update tetfstocklistinfo set en_purchase_balance = 61363.20, en_redeem_balance = 58956.80 where vc_report_code = '510050' and vc_stock_code = '600519'; -- optional
update tetfstocklistinfo set en_purchase_balance = 75705.42, en_redeem_balance = 72736.58 where vc_report_code = '510050' and vc_stock_code = '600547'; -- optional
update tetfstocklistinfo set en_purchase_balance = 92213.00, en_redeem_balance = 91300.00 where vc_report_code = '159901' and vc_stock_code = '300750'; -- optional
update tetfstocklistinfo set en_purchase_balance = 44727.10, en_redeem_balance = 36594.90 where vc_report_code = '159919' and vc_stock_code = '600000'; -- optional
update tetfstocklistinfo set en_purchase_balance = 63148.80, en_redeem_balance = 51667.20 where vc_report_code = '159919' and vc_stock_code = '600036'; -- optional
update tetfstocklistinfo set en_purchase_balance = 85624.00, en_redeem_balance = 70056.00 where vc_report_code = '159919' and vc_stock_code = '601318'; -- optional
