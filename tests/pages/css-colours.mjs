// Finds raw colours in a style sheet: hex, colour functions and named colours.
// Tokens (var(--x)) and mixes of tokens are what a sheet should use instead.
const NAMED = new Set(`aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue
blueviolet brown burlywood cadetblue chartreuse chocolate coral cornflowerblue cornsilk crimson cyan
darkblue darkcyan darkgoldenrod darkgray darkgreen darkgrey darkkhaki darkmagenta darkolivegreen
darkorange darkorchid darkred darksalmon darkseagreen darkslateblue darkslategray darkslategrey
darkturquoise darkviolet deeppink deepskyblue dimgray dimgrey dodgerblue firebrick floralwhite
forestgreen fuchsia gainsboro ghostwhite gold goldenrod gray green greenyellow grey honeydew hotpink
indianred indigo ivory khaki lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral
lightcyan lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon lightseagreen
lightskyblue lightslategray lightslategrey lightsteelblue lightyellow lime limegreen linen magenta
maroon mediumaquamarine mediumblue mediumorchid mediumpurple mediumseagreen mediumslateblue
mediumspringgreen mediumturquoise mediumvioletred midnightblue mintcream mistyrose moccasin navajowhite
navy oldlace olive olivedrab orange orangered orchid palegoldenrod palegreen paleturquoise
palevioletred papayawhip peachpuff peru pink plum powderblue purple rebeccapurple red rosybrown
royalblue saddlebrown salmon sandybrown seagreen seashell sienna silver skyblue slateblue slategray
slategrey snow springgreen steelblue tan teal thistle tomato turquoise violet wheat white whitesmoke
yellow yellowgreen accentcolor accentcolortext activetext buttonborder buttonface buttontext canvas
canvastext field fieldtext graytext highlight highlighttext linktext mark marktext selecteditem
selecteditemtext visitedtext`.split(/\s+/));

const FUNCTIONS = /\b(rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(/i;

// Returns the raw colours found, as "selector-ish context: value" texts.
export function rawColours(css) {
  const found = [];
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const [, prop, value] of plain.matchAll(/([-\w]+)\s*:\s*([^;{}]+)/g)) {
    const bare = value.replace(/var\(\s*--[-\w]+\s*\)/g, '').replace(/(["'])(?:\\.|(?!\1).)*\1/g, '');
    const hit =
      bare.match(/#[0-9a-f]{3,8}\b/i)?.[0] ??
      bare.match(FUNCTIONS)?.[0] ??
      bare.split(/[^-\w]+/).find((word) => NAMED.has(word.toLowerCase()));
    if (hit) found.push(`${prop}: ${value.trim()} (${hit})`);
  }
  return found;
}
