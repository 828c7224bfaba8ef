// Validates each OpenAPI document file named on the command line; prints
// "valid <title>" per document, or the validator's message and exits 1.
const SwaggerParser = require("@apidevtools/swagger-parser");

(async () => {
  for (const file of process.argv.slice(2)) {
    try {
      const api = await SwaggerParser.validate(file);
      console.log("valid " + api.info.title);
    } catch (err) {
      console.log("invalid " + err.message);
      process.exit(1);
    }
  }
})();
