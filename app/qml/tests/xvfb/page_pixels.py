"""What the interface checks read off a screenshot of Lumora's window: its
colours, the page dots and the buttons of a page."""

BACKGROUND = (0x02, 0x42, 0x54)
BUTTON = (0x1a, 0x6e, 0x8c)  # also the label's no-detection colour
HEADER = 40  # the tool bar of the window


def pixel(shot, x, y):
    width, _, data = shot
    offset = (y * width + x) * 4
    blue, green, red = data[offset], data[offset + 1], data[offset + 2]
    return red, green, blue


def near(colour, wanted, tolerance=14):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def light(colour):
    """Text in the text colour, antialiased lines included."""
    return min(colour) >= 130


def dot_rows(shot):
    """The rows of the page indicator, bottom up, each with the brightness of its four dots."""
    width, height, _ = shot
    rows = []
    for y in range(height - 1, height - 40, -1):
        dots, x = [], 0
        while x < width:
            colour = pixel(shot, x, y)
            if not near(colour, BACKGROUND, 8) and colour[2] > colour[0]:
                start = x
                while x < width and not near(pixel(shot, x, y), BACKGROUND, 8):
                    x += 1
                dots.append(max(sum(pixel(shot, i, y)) for i in range(start, x)))
            x += 1
        if len(dots) == 4:
            rows.append((y, dots))
    return rows


def page_index(shot):
    """The page indicator's brightest dot: the depth of the page stack less one."""
    rows = dot_rows(shot)
    if not rows:
        return None
    dots = rows[0][1]
    return dots.index(max(dots))


def button_centres(shot):
    """Vertical centres of the list's buttons, read down a column left of their texts."""
    width, height, _ = shot
    centres, y, x = [], HEADER + 5, 30
    while y < height - 40:
        if near(pixel(shot, x, y), BUTTON):
            top = y
            while y < height and near(pixel(shot, x, y), BUTTON):
                y += 1
            if y - top > 20:
                centres.append((top + y) // 2)
        y += 1
    return centres


def start_button(shot):
    """The options page's START as drawn, (left, top, right, bottom): the lowest
    run of the button colour down a column left of its text, as wide as the
    run's second row (above its text); None when there is none."""
    width, height, _ = shot
    x, y = 30, height - 1
    while y > HEADER and not near(pixel(shot, x, y), BUTTON):
        y -= 1
    bottom = y
    while y > HEADER and near(pixel(shot, x, y - 1), BUTTON):
        y -= 1
    if bottom - y < 10:
        return None
    left = right = x
    while left > 0 and near(pixel(shot, left - 1, y + 1), BUTTON):
        left -= 1
    while right < width - 1 and near(pixel(shot, right + 1, y + 1), BUTTON):
        right += 1
    return left, y, right, bottom


def start_cut(shot):
    """Why START does not stand whole on the options page, or None when it
    does: its text must show with no less room below than above (capitals
    sit above the middle of their line), and the button must end above the
    page dots."""
    button = start_button(shot)
    if button is None:
        return "no START button found"
    left, top, right, bottom = button
    text = [y for y in range(top, bottom + 1) if any(light(pixel(shot, x, y)) for x in range(left, right + 1))]
    if not text:
        return f"START {button} shows no text"
    above, below = text[0] - top, bottom - text[-1]
    if below < above:
        return f"START {button} is cut below its text: {above} rows above it, {below} below"
    rows = dot_rows(shot)
    if not rows:
        return "no page dots found"
    dots_top = rows[-1][0]
    if bottom >= dots_top:
        return f"START {button} reaches the page dots at row {dots_top}"
    return None
