<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <title>{{ .Title }}</title>
  <link rel="stylesheet" type="text/css" href="https://unpkg.com/swagger-ui-dist@3.40.0/swagger-ui.css" integrity="sha384-RDGZhpHWmpCL+vFs6LAg0J59Rf2/6tbpNAzfFJWp6FGsKrlCLSkePRTABjhKi3Pt" crossorigin="anonymous">
  <link rel="icon" type="image/png" href="https://unpkg.com/swagger-ui-dist@3.40.0/favicon-32x32.png" sizes="32x32">
  <script src="https://unpkg.com/swagger-ui-dist@3.40.0/swagger-ui-bundle.js" integrity="sha384-TeRyc49eHVu9kKPyCbujOFPSyOKZ3w8TGA0JO6qYrz7sqh9gtcfp/xYclO+eTs1c" crossorigin="anonymous"></script>
</head>
<body>
  <div id="swagger-ui"></div>
  <script>
    window.onload = function () {
      window.ui = SwaggerUIBundle({
        url: {{ .URL }},
        dom_id: "#swagger-ui",
        deepLinking: true,
        layout: "BaseLayout",
      });
    };
  </script>
</body>
</html>
