-- The demo week "2023 week 50" of customer 118 (KJ), with a little of the week before and
-- of another customer around it, so that every filter of the order lookup has work to do.
-- Quantities (user field 2953) are texts, as in the production database; user field 2954 holds
-- the card size, which the lookup must leave out. The demo draws every card in that size: one
-- ASPKJ shelf card (7011) was exported in the wobbler format, for the card preflight to find.
BEGIN;

-- Order folders and their card-kind folders (004 shelf card, 005 OTC shelf card, 006 wobbler).
INSERT INTO Folders (FolderID, FolderParentID, FolderName, FolderPath) VALUES
  (101, NULL, '2023 week 50KJ', '2023 week 50KJ/'),
  (102, 101, '004', '2023 week 50KJ/004/'),
  (103, 101, '005', '2023 week 50KJ/005/'),
  (104, 101, '006', '2023 week 50KJ/006/'),
  (105, NULL, '2023 week 50ASPKJ', '2023 week 50ASPKJ/'),
  (106, 105, '004', '2023 week 50ASPKJ/004/'),
  (107, 105, '005', '2023 week 50ASPKJ/005/'),
  (108, 105, '006', '2023 week 50ASPKJ/006/'),
  (109, NULL, '2023 week 50KJ_ASPKJ', '2023 week 50KJ_ASPKJ/'),
  (110, 109, '004', '2023 week 50KJ_ASPKJ/004/'),
  (111, 109, '005', '2023 week 50KJ_ASPKJ/005/'),
  (112, 109, '006', '2023 week 50KJ_ASPKJ/006/'),
  (113, NULL, '2023 week 50VAST_LAAG', '2023 week 50VAST_LAAG/'),
  (114, 113, '005', '2023 week 50VAST_LAAG/005/'),
  (115, NULL, '2023 week 49KJ', '2023 week 49KJ/'),
  (116, 115, '004', '2023 week 49KJ/004/'),
  (117, NULL, '2023 week 50 Drogisterij Noord', '2023 week 50 Drogisterij Noord/'),
  (118, 117, '004', '2023 week 50 Drogisterij Noord/004/');

-- Card files; the last two belong to the week before and to another customer.
INSERT INTO Media (MediaID, MediaCustomerID, MediaFolderID, MediaFilename, MediaCreated) VALUES
  (7001, 118, 102, 'KJ_W50_Schap_Paracetamol_500mg_20st.pdf', '2023-11-21 09:07:00'),
  (7002, 118, 102, 'KJ_W50_Schap_Ibuprofen_400mg.pdf', '2023-11-22 10:14:00'),
  (7003, 118, 102, 'KJ_W50_Schap_Vitamine_D3_Kerst.pdf', '2023-11-23 11:21:00'),
  (7004, 118, 102, 'KJ_W50_Schap_Crème_Hydratante.pdf', '2023-11-24 12:28:00'),
  (7005, 118, 103, 'KJ_W50_OTC_Neusspray_Xylometazoline.pdf', '2023-11-25 13:35:00'),
  (7006, 118, 103, 'KJ_W50_OTC_Hoestdrank_Kinderen.pdf', '2023-11-26 14:42:00'),
  (7007, 118, 103, 'KJ_W50_OTC_Keelpastilles_Honing.pdf', '2023-11-27 15:49:00'),
  (7008, 118, 104, 'KJ_W50_Wobbler_Kerstactie_2e_halve_prijs.pdf', '2023-11-28 16:56:00'),
  (7009, 118, 104, 'KJ_W50_Wobbler_Handcrème_€2_korting.pdf', '2023-11-29 08:03:00'),
  (7010, 118, 106, 'ASPKJ_W50_Schap_Omega3_Visolie.pdf', '2023-11-20 09:10:00'),
  (7011, 118, 106, 'ASPKJ_W50_Schap_Magnesium_Citraat.pdf', '2023-11-21 10:17:00'),
  (7012, 118, 106, 'ASPKJ_W50_Schap_Probiotica_Weerstand.pdf', '2023-11-22 11:24:00'),
  (7013, 118, 107, 'ASPKJ_W50_OTC_Allergietabletten_Cetirizine.pdf', '2023-11-23 12:31:00'),
  (7014, 118, 107, 'ASPKJ_W50_OTC_Maagtabletten.pdf', '2023-11-24 13:38:00'),
  (7015, 118, 108, 'ASPKJ_W50_Wobbler_Winterhanden.pdf', '2023-11-25 14:45:00'),
  (7016, 118, 108, 'ASPKJ_W50_Wobbler_Lippenbalsem_1+1.pdf', '2023-11-26 15:52:00'),
  (7017, 118, 110, 'KJ_ASPKJ_W50_Schap_Griepvaccin_Info.pdf', '2023-11-27 16:59:00'),
  (7018, 118, 110, 'KJ_ASPKJ_W50_Schap_Zelfzorg_Wijzer.pdf', '2023-11-28 08:06:00'),
  (7019, 118, 111, 'KJ_ASPKJ_W50_OTC_Pijnstillers_Advies.pdf', '2023-11-29 09:13:00'),
  (7020, 118, 112, 'KJ_ASPKJ_W50_Wobbler_Feestdagen_Openingstijden.pdf', '2023-11-20 10:20:00'),
  (7021, 118, 114, 'VAST_LAAG_W50_OTC_Zonnebrand_Winter.pdf', '2023-11-21 11:27:00'),
  (7022, 118, 114, 'VAST_LAAG_W50_OTC_Oogdruppels.pdf', '2023-11-22 12:34:00'),
  (7023, 118, 116, 'KJ_W49_Schap_Sinterklaas_Chocolade.pdf', '2023-11-23 13:41:00'),
  (7024, 204, 118, 'DN_W50_Schap_Shampoo.pdf', '2023-11-24 14:48:00');

INSERT INTO Userfielditems (UserfielditemID, UserfielditemMediaID, UserfielditemUserfieldID, UserfielditemValue) VALUES
  (90001, 7001, 2953, '120'),
  (90002, 7001, 2954, '140x88'),
  (90003, 7002, 2953, '85'),
  (90004, 7002, 2954, '140x88'),
  (90005, 7003, 2953, '0'),
  (90006, 7003, 2954, '140x88'),
  (90007, 7004, 2953, '40'),
  (90008, 7004, 2954, '140x88'),
  (90009, 7005, 2953, '60'),
  (90010, 7005, 2954, '90x88'),
  (90011, 7006, 2953, '35'),
  (90012, 7006, 2954, '90x88'),
  (90013, 7007, 2953, '1'),
  (90014, 7007, 2954, '90x88'),
  (90015, 7008, 2953, '250'),
  (90016, 7008, 2954, '110x110'),
  (90017, 7009, 2953, '30'),
  (90018, 7009, 2954, '110x110'),
  (90019, 7010, 2953, '45'),
  (90020, 7010, 2954, '140x88'),
  (90021, 7011, 2953, '20'),
  (90022, 7011, 2954, '110x110'),
  (90023, 7012, 2953, '0'),
  (90024, 7012, 2954, '140x88'),
  (90025, 7013, 2953, '25'),
  (90026, 7013, 2954, '90x88'),
  (90027, 7014, 2953, '15'),
  (90028, 7014, 2954, '90x88'),
  (90029, 7015, 2953, '12'),
  (90030, 7015, 2954, '110x110'),
  (90031, 7016, 2953, '8'),
  (90032, 7016, 2954, '110x110'),
  (90033, 7017, 2953, '30'),
  (90034, 7017, 2954, '140x88'),
  (90035, 7018, 2953, '10'),
  (90036, 7018, 2954, '140x88'),
  (90037, 7019, 2953, '18'),
  (90038, 7019, 2954, '90x88'),
  (90039, 7020, 2953, '22'),
  (90040, 7020, 2954, '110x110'),
  (90041, 7021, 2953, '6'),
  (90042, 7021, 2954, '90x88'),
  (90043, 7022, 2953, '4'),
  (90044, 7022, 2954, '90x88'),
  (90045, 7023, 2953, '75'),
  (90046, 7023, 2954, '140x88'),
  (90047, 7024, 2953, '500'),
  (90048, 7024, 2954, '140x88');

-- Orders of the week, one per store type, with their root folders; then the week before and
-- another customer's order of the same week.
INSERT INTO Orders (OrderID, OrderCollectionID, OrderCustomerID, OrderNumber, OrderName, OrderRootFolder, OrderDate) VALUES
  (52001, 3150, 118, '2023 week 50-01', 'KJ Schapkaarten, OTC en wobblers week 50', '2023 week 50KJ', '2023-12-04 08:30:00'),
  (52002, 3150, 118, '2023 week 50-02', 'ASPKJ Schapkaarten, OTC en wobblers week 50', '2023 week 50ASPKJ', '2023-12-04 08:45:00'),
  (52003, 3150, 118, '2023 week 50-03', 'KJ_ASPKJ Gezamenlijke kaarten week 50', '2023 week 50KJ_ASPKJ', '2023-12-04 09:05:00'),
  (52004, 3150, 118, '2023 week 50-04', 'VAST_LAAG OTC Schapkaarten week 50', '2023 week 50VAST_LAAG', '2023-12-05 14:10:00'),
  (51990, 3149, 118, '2023 week 49-01', 'KJ Schapkaarten week 49', '2023 week 49KJ', '2023-11-27 08:30:00'),
  (52010, 3151, 204, '2023 week 50-01', 'Drogisterij Noord Schapkaarten week 50', '2023 week 50 Drogisterij Noord', NULL);

COMMIT;
