export const site = "@ORVELLINE_SITE_URL@";
