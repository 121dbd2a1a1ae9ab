// The widget type "HalcyruneAccessibleTerminal". From GTK 4.14 it is a plain widget with the terminal
// role that answers the toolkit's accessible-text interface from its snapshots. GTK 4.8 has neither that
// interface nor the role, but it serves the buffer of a text view over AT-SPI (its text, caret and
// selection, and events for its edits); there the widget is a text view that is never mapped, so that
// nobody sees or touches it and it never paints, and an announcement is an edit of its buffer where the
// text changed.
// Character extents then come from the text view's own layout.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/AccessibleTerminal.h"

namespace Halcyrune::Linux::Accessibility {

namespace {

#if GTK_CHECK_VERSION(4, 14, 0)
using ParentInstance = GtkWidget;
using ParentClass = GtkWidgetClass;
GType parentType()
{
    return GTK_TYPE_WIDGET;
}
#else
using ParentInstance = GtkTextView;
using ParentClass = GtkTextViewClass;
GType parentType()
{
    return GTK_TYPE_TEXT_VIEW;
}
#endif

struct AccessibleTerminal {
    ParentInstance parent;
    AccessibleState* state;
};

struct AccessibleTerminalClass {
    ParentClass parent;
};

GType halcyrune_accessible_terminal_get_type();

AccessibleTerminal* asTerminal(void* instance)
{
    return reinterpret_cast<AccessibleTerminal*>(instance);
}

gboolean onNotifyTimer(void* widget)
{
    if (AccessibleState* const state = asTerminal(widget)->state)
        notifyDue(*state);
    return G_SOURCE_REMOVE;
}

#if GTK_CHECK_VERSION(4, 14, 0)

const Snapshot& servedOf(GtkAccessibleText* self)
{
    return asTerminal(self)->state->served();
}

// GTK reads the contents as a C string.
GBytes* bytesOf(std::string const& text)
{
    return g_bytes_new(text.c_str(), text.size() + 1);
}

GBytes* getContentsOf(GtkAccessibleText* self, unsigned start, unsigned end)
{
    return bytesOf(getContents(servedOf(self), start, end));
}

Granularity granularityOf(GtkAccessibleTextGranularity granularity)
{
    switch (granularity) {
    case GTK_ACCESSIBLE_TEXT_GRANULARITY_CHARACTER:
        return Granularity::character;
    case GTK_ACCESSIBLE_TEXT_GRANULARITY_WORD:
        return Granularity::word;
    case GTK_ACCESSIBLE_TEXT_GRANULARITY_SENTENCE:
        return Granularity::sentence;
    case GTK_ACCESSIBLE_TEXT_GRANULARITY_LINE:
        return Granularity::line;
    case GTK_ACCESSIBLE_TEXT_GRANULARITY_PARAGRAPH:
        return Granularity::paragraph;
    }
    return Granularity::character;
}

GBytes* getContentsAtOf(GtkAccessibleText* self, unsigned offset, GtkAccessibleTextGranularity granularity,
    unsigned* start, unsigned* end)
{
    AccessibleState& state = *asTerminal(self)->state;
    std::vector<PangoLogAttr> fresh;
    std::vector<PangoLogAttr>& attributes = state.servingPublished ? fresh : state.logAttributes;
    ContentsAt const at = getContentsAt(state.served(), attributes, offset, granularityOf(granularity));
    *start = at.start;
    *end = at.end;
    return bytesOf(at.text);
}

unsigned getCaretPositionOf(GtkAccessibleText* self)
{
    return getCaretPosition(servedOf(self));
}

gboolean getSelectionOf(GtkAccessibleText* self, gsize* count, GtkAccessibleTextRange** ranges)
{
    std::optional<TextRange> const selection = getSelection(servedOf(self));
    *count = 0;
    *ranges = nullptr;
    if (!selection)
        return FALSE;
    *count = 1;
    *ranges = g_new(GtkAccessibleTextRange, 1);
    (*ranges)->start = selection->start;
    (*ranges)->length = selection->length;
    return TRUE;
}

gboolean getAttributesOf(GtkAccessibleText*, unsigned, gsize* count, GtkAccessibleTextRange** ranges, char*** names,
    char*** values)
{
    *count = 0;
    *ranges = nullptr;
    *names = nullptr;
    *values = nullptr;
    return FALSE;
}

void getDefaultAttributesOf(GtkAccessibleText*, char*** names, char*** values)
{
    *names = g_new0(char*, 2);
    *values = g_new0(char*, 2);
    (*names)[0] = g_strdup("editable");
    (*values)[0] = g_strdup("false");
}

#if GTK_CHECK_VERSION(4, 16, 0)
gboolean getExtentsOf(GtkAccessibleText* self, unsigned start, unsigned end, graphene_rect_t* extents)
{
    AccessibleState const& state = *asTerminal(self)->state;
    std::optional<Rendering::Rect<float>> const rect = getExtents(state.served(), state.placement, start, end);
    if (!rect)
        return FALSE;
    graphene_rect_init(extents, rect->x, rect->y, rect->width, rect->height);
    return TRUE;
}

gboolean getOffsetOf(GtkAccessibleText* self, graphene_point_t const* point, unsigned* offset)
{
    AccessibleState const& state = *asTerminal(self)->state;
    std::optional<std::uint32_t> const at = getOffset(state.served(), state.placement, point->x, point->y);
    if (!at)
        return FALSE;
    *offset = *at;
    return TRUE;
}
#endif

void initializeTextInterface(void* data, void*)
{
    auto* const iface = static_cast<GtkAccessibleTextInterface*>(data);
    iface->get_contents = getContentsOf;
    iface->get_contents_at = getContentsAtOf;
    iface->get_caret_position = getCaretPositionOf;
    iface->get_selection = getSelectionOf;
    iface->get_attributes = getAttributesOf;
    iface->get_default_attributes = getDefaultAttributesOf;
#if GTK_CHECK_VERSION(4, 16, 0)
    iface->get_extents = getExtentsOf;
    iface->get_offset = getOffsetOf;
#endif
}

void installAnnouncements(GtkWidget* widget, AnnounceHooks& hooks)
{
    GtkAccessibleText* const text = GTK_ACCESSIBLE_TEXT(widget);
    hooks.textRemoved = [text](std::uint32_t start, std::uint32_t end) {
        gtk_accessible_text_update_contents(text, GTK_ACCESSIBLE_TEXT_CONTENT_CHANGE_REMOVE, start, end);
    };
    hooks.textInserted = [text](std::uint32_t start, std::uint32_t end) {
        gtk_accessible_text_update_contents(text, GTK_ACCESSIBLE_TEXT_CONTENT_CHANGE_INSERT, start, end);
    };
    hooks.caretMoved = [text] { gtk_accessible_text_update_caret_position(text); };
    hooks.selectionMoved = [text] { gtk_accessible_text_update_selection_bound(text); };
}

void presentWidget(GtkWidget* widget)
{
    gtk_widget_set_can_target(widget, FALSE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, "Terminal",
        GTK_ACCESSIBLE_PROPERTY_READ_ONLY, TRUE, GTK_ACCESSIBLE_PROPERTY_MULTI_LINE, TRUE, -1);
}

void setClassRole(void* klass)
{
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_TERMINAL);
}

#else

// Where placeMarks last put the buffer's insert and selection-bound marks; unknown once the text is
// edited, since an edit may carry them along.
struct PlacedMarks {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> at;
};

// Keeps the text view's own handlers of a moved mark from running for one scope. They place the input
// method's cursor, laying out the caret's line; this view is never mapped nor focused, so that work is
// for nobody. Assistive technology hears of the marks through handlers of its own.
class QuietViewMarks {
public:
    QuietViewMarks(GtkTextBuffer* buffer, GtkWidget* view) : m_buffer(buffer), m_view(view)
    {
        g_signal_handlers_block_matched(m_buffer, matching, markSet(), 0, nullptr, nullptr, m_view);
    }
    ~QuietViewMarks() { g_signal_handlers_unblock_matched(m_buffer, matching, markSet(), 0, nullptr, nullptr, m_view); }
    QuietViewMarks(QuietViewMarks const&) = delete;
    QuietViewMarks& operator=(QuietViewMarks const&) = delete;

private:
    static constexpr auto matching = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
    static unsigned markSet()
    {
        static unsigned const id = g_signal_lookup("mark-set", GTK_TYPE_TEXT_BUFFER);
        return id;
    }

    GtkTextBuffer* m_buffer;
    GtkWidget* m_view;
};

// The selection, where there is one, is the buffer's, with the insert mark at its end; otherwise both
// marks stand at the caret. An announcement of new text moves the caret and the selection in one call
// each, and each places both marks: the second finds them placed and leaves them, so the toolkit does
// not announce the same caret again.
void placeMarks(GtkWidget* view, GtkTextBuffer* buffer, Snapshot const& snapshot, PlacedMarks& placed)
{
    bool const selected = snapshot.selectionStart < snapshot.selectionEnd;
    std::pair<std::uint32_t, std::uint32_t> const marks = selected
        ? std::pair {snapshot.selectionEnd, snapshot.selectionStart}
        : std::pair {snapshot.caret, snapshot.caret};
    if (placed.at == marks)
        return;
    placed.at = marks;
    QuietViewMarks const quiet(buffer, view);
    GtkTextIter insert;
    gtk_text_buffer_get_iter_at_offset(buffer, &insert, static_cast<int>(marks.first));
    if (selected) {
        GtkTextIter bound;
        gtk_text_buffer_get_iter_at_offset(buffer, &bound, static_cast<int>(marks.second));
        gtk_text_buffer_select_range(buffer, &insert, &bound);
        return;
    }
    gtk_text_buffer_place_cursor(buffer, &insert);
}

// The buffer of the text view. GTK 4.8 announces an insertion with the offset its iterator has when
// the handler that announces runs, less the length inserted: that handler runs before the buffer's
// own, so a plain insertion at p is announced at p minus its length. Here the text goes in silently
// through the buffer's own handler first, and the signal is then emitted with the iterator after the
// new text, its class handler doing nothing: the announcement names p, whichever side of the class
// handler the toolkit's handler runs on.
struct AnnouncedBuffer {
    GtkTextBuffer parent;
    bool announcing;
};

struct AnnouncedBufferClass {
    GtkTextBufferClass parent;
};

GtkTextBufferClass* plainBufferClass()
{
    return GTK_TEXT_BUFFER_CLASS(g_type_class_peek(GTK_TYPE_TEXT_BUFFER));
}

void insertUnlessAnnouncing(GtkTextBuffer* buffer, GtkTextIter* at, char const* text, int length)
{
    if (!reinterpret_cast<AnnouncedBuffer*>(buffer)->announcing)
        plainBufferClass()->insert_text(buffer, at, text, length);
}

void initializeBufferClass(void* klass, void*)
{
    GTK_TEXT_BUFFER_CLASS(klass)->insert_text = insertUnlessAnnouncing;
}

GType announcedBufferType()
{
    static GType const type = g_type_register_static_simple(GTK_TYPE_TEXT_BUFFER, "HalcyruneAnnouncedBuffer",
        sizeof(AnnouncedBufferClass), initializeBufferClass, sizeof(AnnouncedBuffer), nullptr, GTypeFlags(0));
    return type;
}

// The toolkit reads the announced text up to its terminating zero.
void insertAnnounced(GtkTextBuffer* buffer, std::uint32_t offset, std::string const& text)
{
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_offset(buffer, &at, static_cast<int>(offset));
    int const length = static_cast<int>(text.size());
    plainBufferClass()->insert_text(buffer, &at, text.data(), length);
    auto* const announced = reinterpret_cast<AnnouncedBuffer*>(buffer);
    announced->announcing = true;
    g_signal_emit_by_name(buffer, "insert-text", &at, text.data(), length);
    announced->announcing = false;
}

void installAnnouncements(GtkWidget* widget, AnnounceHooks& hooks)
{
    GtkTextBuffer* const buffer = GTK_TEXT_BUFFER(g_object_new(announcedBufferType(), nullptr));
    // Nobody edits it: an undo history would only grow.
    gtk_text_buffer_set_enable_undo(buffer, FALSE);
    gtk_text_view_set_buffer(GTK_TEXT_VIEW(widget), buffer);
    g_object_unref(buffer);
    AccessibleState* const state = asTerminal(widget)->state;
    auto const placed = std::make_shared<PlacedMarks>();
    hooks.textRemoved = [buffer, placed](std::uint32_t start, std::uint32_t end) {
        placed->at.reset();
        GtkTextIter from;
        GtkTextIter to;
        gtk_text_buffer_get_iter_at_offset(buffer, &from, static_cast<int>(start));
        gtk_text_buffer_get_iter_at_offset(buffer, &to, static_cast<int>(end));
        gtk_text_buffer_delete(buffer, &from, &to);
    };
    hooks.textInserted = [buffer, state, placed](std::uint32_t start, std::uint32_t end) {
        placed->at.reset();
        Snapshot const& current = state->current;
        std::uint64_t const from = current.characterBytes[start];
        insertAnnounced(buffer, start, current.text.substr(from, current.characterBytes[end] - from));
    };
    hooks.caretMoved = [widget, buffer, state, placed] { placeMarks(widget, buffer, state->current, *placed); };
    hooks.selectionMoved = [widget, buffer, state, placed] { placeMarks(widget, buffer, state->current, *placed); };
}

void presentWidget(GtkWidget* widget)
{
    GtkTextView* const view = GTK_TEXT_VIEW(widget);
    gtk_text_view_set_editable(view, FALSE);
    gtk_text_view_set_cursor_visible(view, FALSE);
    // Its minimum size is that of its text: wrapped, the text asks for no width of its own.
    gtk_text_view_set_wrap_mode(view, GTK_WRAP_CHAR);
    gtk_widget_set_focusable(widget, FALSE);
    gtk_widget_set_can_target(widget, FALSE);
    gtk_widget_set_opacity(widget, 0);
    // Never mapped: a mapped text view asks the window for a frame at every edit and caret move of its
    // buffer, and that frame would hold the pane's next one back by up to a refresh interval. The buffer,
    // the layout that answers character extents and the bus object serve the same either way.
    gtk_widget_set_child_visible(widget, FALSE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, "Terminal",
        GTK_ACCESSIBLE_PROPERTY_READ_ONLY, TRUE, GTK_ACCESSIBLE_PROPERTY_MULTI_LINE, TRUE, -1);
}

void setClassRole(void* klass)
{
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_TEXT_BOX);
}

#endif

void disposeTerminal(GObject* object)
{
    if (AccessibleState* const state = asTerminal(object)->state)
        if (std::uint32_t const timer = std::exchange(state->notifyTimer, 0))
            g_source_remove(timer);
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->dispose(object);
}

void finalizeTerminal(GObject* object)
{
    delete std::exchange(asTerminal(object)->state, nullptr);
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void initializeClass(void* klass, void*)
{
    G_OBJECT_CLASS(klass)->dispose = disposeTerminal;
    G_OBJECT_CLASS(klass)->finalize = finalizeTerminal;
    setClassRole(klass);
}

void initializeInstance(GTypeInstance* instance, void*)
{
    AccessibleTerminal* const terminal = asTerminal(instance);
    terminal->state = new AccessibleState;
    GtkWidget* const widget = GTK_WIDGET(instance);
    AnnounceHooks& hooks = terminal->state->hooks;
    hooks.seconds = [] { return static_cast<double>(g_get_monotonic_time()) / 1e6; };
    hooks.armTimer = [widget](std::uint32_t milliseconds) { return g_timeout_add(milliseconds, onNotifyTimer, widget); };
    hooks.removeTimer = [](std::uint32_t timer) { g_source_remove(timer); };
    installAnnouncements(widget, hooks);
    presentWidget(widget);
}

GType halcyrune_accessible_terminal_get_type_once()
{
    GTypeInfo const info {
        sizeof(AccessibleTerminalClass), nullptr, nullptr, initializeClass, nullptr, nullptr,
        sizeof(AccessibleTerminal), 0, initializeInstance, nullptr,
    };
    GType const type = g_type_register_static(parentType(), "HalcyruneAccessibleTerminal", &info, GTypeFlags(0));
#if GTK_CHECK_VERSION(4, 14, 0)
    GInterfaceInfo const text {initializeTextInterface, nullptr, nullptr};
    g_type_add_interface_static(type, GTK_TYPE_ACCESSIBLE_TEXT, &text);
#endif
    return type;
}

GType halcyrune_accessible_terminal_get_type()
{
    // Registered once per process by GLib's own rules; the function-local static only remembers the id.
    static GType const type = halcyrune_accessible_terminal_get_type_once();
    return type;
}

} // namespace

GtkWidget* createTerminal()
{
    return GTK_WIDGET(g_object_new(halcyrune_accessible_terminal_get_type(), nullptr));
}

AccessibleState* stateOf(GtkWidget* widget)
{
    if (!widget || !G_TYPE_CHECK_INSTANCE_TYPE(widget, halcyrune_accessible_terminal_get_type()))
        return nullptr;
    return asTerminal(widget)->state;
}

void updateTerminal(GtkWidget* widget, Snapshot snapshot, Rendering::Point<float> origin, Rendering::Size<float> cellSize)
{
    if (AccessibleState* const state = stateOf(widget))
        updateTerminal(*state, std::move(snapshot), origin, cellSize);
}

} // namespace Halcyrune::Linux::Accessibility
