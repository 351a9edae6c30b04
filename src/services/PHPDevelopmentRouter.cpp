#include "services/PHPDevelopmentRouter.h"

// The request path is decoded and its "." and ".." resolved lexically, as PHP's own server does;
// a path that climbs above the document root names no file. Links the user placed inside the root
// are followed. PHP's server itself answers existing files, folders whose index.php or index.html
// it would pick, and a PHP script followed by more path (that path is its PATH_INFO); every other
// path goes to the front controller, or gets a plain-text 404 when there is none. The workspace's
// side files (".<name>.kovani-save-…", ".<name>.kovani-copy…") are never served. A path with a NUL
// byte names no file.
//
// Before anything else, a request is answered only when its Host names this machine: "localhost"
// and names ending in ".localhost", an address in 127.0.0.0/8 or [::1], or a name the hosts file
// maps to a loopback address (read at the request, so an edit of the file counts at once, and
// only for a name none of the others accepts), each with or without a port. Any other Host gets a
// plain-text 403, so a page of another site whose name is pointed at 127.0.0.1 reads nothing; a
// request without a Host is served.
//
// The decisions are taken inside functions, so that nothing of the router is left in the global
// scope every page runs in; the front controller is required at the top level, in that scope.
namespace {

// `text` as a single-quoted PHP string.
QString phpLiteral(const QString& text)
{
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

} // namespace

QString PHPDevelopmentRouter::source(const QString& hostsFile)
{
    const QString hosts = phpLiteral(hostsFile);
    return QStringLiteral(
        "<?php\n"
        "if (!(static function (string $hostsFile): bool {\n"
        "    if (!isset($_SERVER['HTTP_HOST'])) {\n"
        "        return true;\n"
        "    }\n"
        "    if (preg_match('~^(\\[[0-9A-Fa-f:.]*\\]|[^:\\[\\]]*)(?::[0-9]*)?$~D', (string) $_SERVER['HTTP_HOST'], $parts) !== 1) {\n"
        "        return false;\n"
        "    }\n"
        "    $loopback = static fn (string $address): bool => preg_match('~^127(?:\\.(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$~D', $address) === 1\n"
        "        || (str_contains($address, ':') && inet_pton($address) === inet_pton('::1'));\n"
        "    $name = strtolower($parts[1]);\n"
        "    if (str_starts_with($name, '[')) {\n"
        "        return $loopback(substr($name, 1, -1));\n"
        "    }\n"
        "    if (str_ends_with($name, '.')) {\n"
        "        $name = substr($name, 0, -1);\n"
        "    }\n"
        "    if ($name === 'localhost' || str_ends_with($name, '.localhost') || $loopback($name)) {\n"
        "        return true;\n"
        "    }\n"
        "    if ($name === '' || !is_file($hostsFile) || ($hosts = @fopen($hostsFile, 'rb')) === false) {\n"
        "        return false;\n"
        "    }\n"
        "    $mapped = false;\n"
        "    while (!$mapped && ($line = fgets($hosts)) !== false) {\n"
        "        $fields = preg_split('~[ \\t\\r\\n\\f\\v]+~', strtolower(explode('#', $line, 2)[0]), -1, PREG_SPLIT_NO_EMPTY);\n"
        "        $mapped = count($fields) > 1 && in_array($name, array_slice($fields, 1), true) && $loopback($fields[0]);\n"
        "    }\n"
        "    fclose($hosts);\n"
        "    return $mapped;\n"
        "})(") + hosts + QStringLiteral(")) {\n"
        "    http_response_code(403);\n"
        "    header('Content-Type: text/plain; charset=utf-8');\n"
        "    echo 'Forbidden: this server answers only requests for localhost, names ending in .localhost, 127.0.0.0/8, [::1] and names that '.") + hosts + QStringLiteral(".' maps to a loopback address.', \"\\n\";\n"
        "    return true;\n"
        "}\n"
        "\n"
        "switch ((static function (): string {\n"
        "    $documentRoot = rtrim((string) ($_SERVER['DOCUMENT_ROOT'] ?? ''), DIRECTORY_SEPARATOR);\n"
        "    $uri = (string) ($_SERVER['REQUEST_URI'] ?? '/');\n"
        "    $requestPath = rawurldecode(substr($uri, 0, strcspn($uri, '?#')));\n"
        "    $segments = [];\n"
        "    if (!str_contains($requestPath, \"\\0\")) {\n"
        "        foreach (explode('/', $requestPath) as $segment) {\n"
        "            if ($segment === '..') {\n"
        "                if ($segments === []) {\n"
        "                    $segments = null;\n"
        "                    break;\n"
        "                }\n"
        "                array_pop($segments);\n"
        "            } elseif ($segment !== '' && $segment !== '.') {\n"
        "                $segments[] = $segment;\n"
        "            }\n"
        "        }\n"
        "    } else {\n"
        "        $segments = null;\n"
        "    }\n"
        "    foreach ($segments ?? [] as $segment) {\n"
        "        if ($segment[0] === '.' && (str_contains($segment, '.kovani-save-') || str_contains($segment, '.kovani-copy'))) {\n"
        "            return 'hidden';\n"
        "        }\n"
        "    }\n"
        "    if ($segments !== null && $segments !== []) {\n"
        "        $target = $documentRoot.DIRECTORY_SEPARATOR.implode(DIRECTORY_SEPARATOR, $segments);\n"
        "        if (is_file($target)) {\n"
        "            if (!preg_match('~(^|/)\\.{0,2}$~', $requestPath)) {\n"
        "                return 'php';\n"
        "            }\n"
        "        } elseif (is_dir($target)) {\n"
        "            if (is_file($target.DIRECTORY_SEPARATOR.'index.php') || is_file($target.DIRECTORY_SEPARATOR.'index.html')) {\n"
        "                return 'php';\n"
        "            }\n"
        "        }\n"
        "        if (str_contains($requestPath, '.php/')) {\n"
        "            $prefix = $documentRoot;\n"
        "            foreach ($segments as $segment) {\n"
        "                $prefix .= DIRECTORY_SEPARATOR.$segment;\n"
        "                if (str_ends_with($segment, '.php') && is_file($prefix)) {\n"
        "                    return 'php';\n"
        "                }\n"
        "                if (!is_dir($prefix)) {\n"
        "                    break;\n"
        "                }\n"
        "            }\n"
        "        }\n"
        "    }\n"
        "\n"
        "    $frontController = $documentRoot.DIRECTORY_SEPARATOR.'index.php';\n"
        "    if (!is_file($frontController)) {\n"
        "        return 'missing';\n"
        "    }\n"
        "    $_SERVER['SCRIPT_NAME'] = '/index.php';\n"
        "    $_SERVER['SCRIPT_FILENAME'] = $frontController;\n"
        "    return 'front';\n"
        "})()) {\n"
        "    case 'php':\n"
        "        return false;\n"
        "    case 'front':\n"
        "        require $_SERVER['SCRIPT_FILENAME'];\n"
        "        return true;\n"
        "    case 'hidden':\n"
        "        http_response_code(404);\n"
        "        header('Content-Type: text/plain; charset=utf-8');\n"
        "        echo 'Not Found';\n"
        "        return true;\n"
        "}\n"
        "\n"
        "http_response_code(404);\n"
        "header('Content-Type: text/plain; charset=utf-8');\n"
        "echo 'Project index.php was not found in '.rtrim((string) ($_SERVER['DOCUMENT_ROOT'] ?? ''), DIRECTORY_SEPARATOR);\n"
        "return true;\n"
        "?>");
}
