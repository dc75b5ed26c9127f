"""The program's own dialogs as a screen reader reaches them: its top-level
windows in the accessibility tree, what they hold, and their buttons."""
from readers import Accessibility


def windows_now(a11y: Accessibility, name: str = "varno") -> list:
    """The program's top-level accessible windows at this moment."""
    try:
        app = a11y._application_now(name)
        if app is None:
            return []
        app.clear_cache()
        return [w for w in (app.get_child_at_index(i) for i in range(app.get_child_count())) if w is not None]
    except a11y._transient:
        return []


def showing(a11y: Accessibility, node) -> bool:
    try:
        return node.get_state_set().contains(a11y.Atspi.StateType.SHOWING)
    except a11y._transient:
        return False


def walk(a11y: Accessibility, node, depth: int = 0):
    """`node` and everything under it, depth first; a node that goes away on
    the way ends its branch."""
    if node is None or depth > 40:
        return
    yield node
    try:
        for i in range(node.get_child_count()):
            yield from walk(a11y, node.get_child_at_index(i), depth + 1)
    except a11y._transient:
        return


def descendants(a11y: Accessibility, node, pred, depth: int = 0) -> list:
    """Every node under `node` (itself included) for which `pred` holds."""
    found = []
    if node is None or depth > 40:
        return found
    try:
        if pred(node):
            found.append(node)
        for i in range(node.get_child_count()):
            found += descendants(a11y, node.get_child_at_index(i), pred, depth + 1)
    except a11y._transient:
        pass
    return found


def texts(a11y: Accessibility, node) -> list[str]:
    """What the labels and texts under `node` say."""
    Role = a11y.Atspi.Role
    return [a11y.text(n) for n in descendants(a11y, node, lambda n: n.get_role() in (Role.LABEL, Role.TEXT))]


def buttons(a11y: Accessibility, node) -> list[str]:
    return [n.get_name() for n in descendants(a11y, node, lambda n: n.get_role() == a11y.Atspi.Role.PUSH_BUTTON)]


def click(a11y: Accessibility, node, label: str) -> None:
    """Clicks the button labelled `label` under `node`, as a screen reader does."""
    found = descendants(a11y, node, lambda n: n.get_role() == a11y.Atspi.Role.PUSH_BUTTON
                        and n.get_name() == label)
    if not found:
        raise LookupError(f"no button {label!r}; there are {buttons(a11y, node)}")
    a11y.Atspi.Action.do_action(found[0], 0)
