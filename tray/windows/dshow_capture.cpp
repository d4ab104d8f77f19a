/*
 * Carries out the capture operations with DirectShow and COM calls, which need COM initialised on
 * the calling thread. Objects leave as opaque references holding an IUnknown pointer together with
 * the reference count the COM call returned, and come back through an unchecked cast to the
 * interface they were stored as. The caller therefore owes one Release for each reference it
 * receives. Property pages are the exception: their reference points to a heap record that only
 * FreePropertyPages can take apart. HRESULTs mostly pass through unchanged, and output references
 * are set only on success.
 */
#include "tray/windows/dshow_capture.h"

#include <dshow.h>
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>

#include <string>

namespace camperch {

namespace {

// A reference carries the interface's IUnknown base; every interface here derives from it alone.
template <typename Interface, typename Tag>
Interface* As(ComRef<Tag> ref) {
    // The stored pointer is an IUnknown*, so the void* must go back to that type before the
    // downcast. Nothing checks the interface at run time: the caller must name the one given to
    // Hold.
    return static_cast<Interface*>(static_cast<IUnknown*>(ref.object));
}

template <typename Tag, typename Interface>
void Hold(ComRef<Tag>& ref, Interface* object) {
    // No AddRef: the reference takes over the count the caller already has, or merely borrows it
    // where the caller releases the object itself.
    ref.object = static_cast<IUnknown*>(object);
}

std::wstring Widen(const std::string& text) {
    // The conversion call treats a zero length as an error, so empty text is answered here. The
    // explicit size leaves the terminator out of the count: "Audio Capture" gives 13 characters,
    // and the wstring adds its own terminator.
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const wchar_t* text) {
    if (!text || !*text) return std::string();
    // Length -1 makes the count include the terminator. An "é" needs two UTF-8 bytes, so length is
    // 3 and the final resize cuts the string to 2. A length of 0 means failure and 1 an empty
    // text.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(length - 1));
    return narrow;
}

// The page list as GetPages returned it, with the interface that gave it.
struct PageList {
    // Holds a reference of its own until FreePropertyPages.
    ISpecifyPropertyPages* source = nullptr;
    CAUUID pages{};
};

}  // namespace

HResult DirectShowCapture::EnumerateVideoInputDevices(std::vector<MonikerRef>& monikers) {
    ICreateDevEnum* devices = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devices));
    if (FAILED(hr)) return hr;
    IEnumMoniker* category = nullptr;
    hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &category, 0);
    devices->Release();
    // S_FALSE: the category is empty (and no enumerator came back).
    if (hr != S_OK || !category) return FAILED(hr) ? hr : S_FALSE;
    IMoniker* moniker = nullptr;
    // Next hands over each moniker with its own count, which passes to the list, so none is
    // released here. S_FALSE ends the loop.
    while (category->Next(1, &moniker, nullptr) == S_OK) {
        MonikerRef ref;
        Hold(ref, moniker);
        monikers.push_back(ref);
    }
    category->Release();
    return monikers.empty() ? S_FALSE : S_OK;
}

// Sets name only when the property is a string; a value of another type gives E_UNEXPECTED and
// leaves name as it was.
HResult DirectShowCapture::ReadFriendlyName(MonikerRef moniker, std::string& name) {
    IPropertyBag* bag = nullptr;
    HRESULT hr = As<IMoniker>(moniker)->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                                      reinterpret_cast<void**>(&bag));
    if (FAILED(hr)) return hr;
    VARIANT value;
    VariantInit(&value);
    hr = bag->Read(L"FriendlyName", &value, nullptr);
    if (SUCCEEDED(hr)) {
        if (value.vt == VT_BSTR) name = Narrow(value.bstrVal);
        else hr = E_UNEXPECTED;
    }
    // Frees the BSTR, which Narrow has already copied. After a failed read the variant is still in
    // its initialised state, so clearing it is harmless.
    VariantClear(&value);
    bag->Release();
    return hr;
}

bool DirectShowCapture::FriendlyNamesEqual(const std::string& a, const std::string& b) {
    BSTR left = SysAllocString(Widen(a).c_str());
    BSTR right = SysAllocString(Widen(b).c_str());
    // VarBstrCmp answers 0 for less, 1 for equal and 2 for greater, so the result must be compared
    // with VARCMP_EQ; a plain success test would accept unequal names. A failed allocation counts
    // as unequal.
    const bool equal = left && right && VarBstrCmp(left, right, LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE) == VARCMP_EQ;
    SysFreeString(left);
    SysFreeString(right);
    return equal;
}

HResult DirectShowCapture::CreateCaptureGraphBuilder(BuilderRef& builder) {
    ICaptureGraphBuilder2* object = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr)) Hold(builder, object);
    return hr;
}

HResult DirectShowCapture::CreateFilterGraph(GraphRef& graph) {
    IGraphBuilder* object = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                        reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr)) Hold(graph, object);
    return hr;
}

HResult DirectShowCapture::BindCaptureFilter(MonikerRef moniker, FilterRef& filter) {
    IBaseFilter* object = nullptr;
    const HRESULT hr =
        As<IMoniker>(moniker)->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr) && object) Hold(filter, object);
    return hr;
}

HResult DirectShowCapture::SetFiltergraph(BuilderRef builder, GraphRef graph) {
    return As<ICaptureGraphBuilder2>(builder)->SetFiltergraph(As<IGraphBuilder>(graph));
}

HResult DirectShowCapture::AddFilter(GraphRef graph, FilterRef filter, const std::string& name) {
    return As<IGraphBuilder>(graph)->AddFilter(As<IBaseFilter>(filter), Widen(name).c_str());
}

HResult DirectShowCapture::FindStreamConfig(BuilderRef builder, PinCategory pin, MediaKind media, FilterRef filter,
                                            StreamConfigRef& config) {
    // Only Preview selects the preview category; the other pin values all search capture pins.
    // Likewise, a media kind that is neither interleaved nor audio means video.
    const GUID* category = pin == PinCategory::Preview ? &PIN_CATEGORY_PREVIEW : &PIN_CATEGORY_CAPTURE;
    const GUID* type = media == MediaKind::Interleaved ? &MEDIATYPE_Interleaved
                       : media == MediaKind::Audio     ? &MEDIATYPE_Audio
                                                       : &MEDIATYPE_Video;
    IAMStreamConfig* object = nullptr;
    const HRESULT hr = As<ICaptureGraphBuilder2>(builder)->FindInterface(
        category, type, As<IBaseFilter>(filter), IID_IAMStreamConfig, reinterpret_cast<void**>(&object));
    // On failure config keeps its value, so a caller can retry with another media type and the
    // same reference.
    if (SUCCEEDED(hr) && object) Hold(config, object);
    return hr;
}

void DirectShowCapture::StopGraph(GraphRef graph) {
    IMediaControl* control = nullptr;
    // A graph that offers no media control is left as it is, without an error.
    if (SUCCEEDED(As<IGraphBuilder>(graph)->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
        control->Stop();
        control->Release();
    }
}

// Works depth first, so the farthest filters go first: with camera to A to B, B is removed, then
// A, while the camera itself stays in the graph.
void DirectShowCapture::RemoveDownstreamFilters(GraphRef graph, FilterRef filter) {
    IEnumPins* pins = nullptr;
    if (FAILED(As<IBaseFilter>(filter)->EnumPins(&pins))) return;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
            PIN_INFO info{};
            if (SUCCEEDED(peer->QueryPinInfo(&info))) {
                // A peer that is an input pin lies downstream. Skipping the others keeps the
                // recursion from turning back to the filter it came from, and leaves filters
                // feeding the camera in place.
                if (info.dir == PINDIR_INPUT && info.pFilter) {
                    FilterRef downstream;
                    // Borrowed only: the count QueryPinInfo added is released below, and keeps the
                    // filter alive through RemoveFilter.
                    Hold(downstream, info.pFilter);
                    RemoveDownstreamFilters(graph, downstream);
                    As<IGraphBuilder>(graph)->RemoveFilter(info.pFilter);
                }
                if (info.pFilter) info.pFilter->Release();
            }
            peer->Release();
        }
        pin->Release();
    }
    pins->Release();
}

HResult DirectShowCapture::ListPins(FilterRef filter, std::vector<PinRef>& pins) {
    IEnumPins* all = nullptr;
    const HRESULT hr = As<IBaseFilter>(filter)->EnumPins(&all);
    if (FAILED(hr)) return hr;
    IPin* pin = nullptr;
    while (all->Next(1, &pin, nullptr) == S_OK) {
        PinRef ref;
        Hold(ref, pin);
        // The caller now owns the pin's count and must release it.
        pins.push_back(ref);
    }
    all->Release();
    return S_OK;
}

PinCategory DirectShowCapture::QueryPinCategory(PinRef pin) {
    IKsPropertySet* properties = nullptr;
    if (FAILED(As<IPin>(pin)->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties))))
        return PinCategory::Other;
    GUID category{};
    DWORD returned = 0;
    const HRESULT hr = properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                       sizeof category, &returned);
    properties->Release();
    // A pin that reports no complete GUID is treated as Other, as is one without a property set.
    if (FAILED(hr) || returned != sizeof category) return PinCategory::Other;
    if (IsEqualGUID(category, PIN_CATEGORY_CAPTURE)) return PinCategory::Capture;
    if (IsEqualGUID(category, PIN_CATEGORY_PREVIEW)) return PinCategory::Preview;
    if (IsEqualGUID(category, PIN_CATEGORY_ANALOGVIDEOIN)) return PinCategory::AnalogVideoIn;
    return PinCategory::Other;
}

HResult DirectShowCapture::OpenCrossbarRouting(PinRef pin, CrossbarRef& crossbar) {
    // The routing is the crossbar filter feeding the analog input.
    IPin* upstream = nullptr;
    HRESULT hr = As<IPin>(pin)->ConnectedTo(&upstream);
    // An unconnected analog input ends here with an error; success without a pin becomes E_FAIL.
    if (FAILED(hr) || !upstream) return FAILED(hr) ? hr : E_FAIL;
    PIN_INFO info{};
    hr = upstream->QueryPinInfo(&info);
    upstream->Release();
    if (FAILED(hr) || !info.pFilter) return FAILED(hr) ? hr : E_FAIL;
    IAMCrossbar* object = nullptr;
    hr = info.pFilter->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&object));
    // The crossbar interface has its own count, so the filter's can go, whether or not the query
    // succeeded.
    info.pFilter->Release();
    if (SUCCEEDED(hr) && object) Hold(crossbar, object);
    return hr;
}

HResult DirectShowCapture::CountCrossbarInputs(CrossbarRef crossbar, int32_t& inputs) {
    long outputCount = 0;
    long inputCount = 0;
    // The output count comes first in this call; swapping the arguments would report outputs as
    // inputs.
    const HRESULT hr = As<IAMCrossbar>(crossbar)->get_PinCounts(&outputCount, &inputCount);
    if (SUCCEEDED(hr)) inputs = static_cast<int32_t>(inputCount);
    return hr;
}

HResult DirectShowCapture::GetPropertyPages(FilterRef filter, PropertyPagesRef& pages) {
    ISpecifyPropertyPages* source = nullptr;
    HRESULT hr = As<IBaseFilter>(filter)->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&source));
    if (FAILED(hr)) return hr;
    PageList* list = new PageList;
    list->source = source;
    hr = source->GetPages(&list->pages);
    // Until GetPages succeeds the caller has no reference to free, so the interface and the record
    // are both given up here.
    if (FAILED(hr)) {
        source->Release();
        delete list;
        return hr;
    }
    // This is a PageList, not a COM object, so passing it to Release would call through a wrong
    // pointer.
    pages.object = list;
    return hr;
}

HResult DirectShowCapture::ShowPropertyFrame(FilterRef filter, PropertyPagesRef pages, ScreenPoint position) {
    const PageList* list = static_cast<const PageList*>(pages.object);
    IUnknown* object = static_cast<IUnknown*>(filter.object);
    // The frame takes an array of objects; the address of one pointer with a count of 1 serves as
    // that array. Filter and page list are only borrowed and must stay valid until the frame
    // closes.
    return OleCreatePropertyFrame(owner_, static_cast<UINT>(position.x), static_cast<UINT>(position.y), nullptr, 1,
                                  &object, list->pages.cElems, list->pages.pElems, 0, 0, nullptr);
}

void DirectShowCapture::FreePropertyPages(PropertyPagesRef pages) {
    PageList* list = static_cast<PageList*>(pages.object);
    if (!list) return;
    // GetPages allocates the array with the COM task allocator, so it must be freed there and not
    // with delete. A null array is accepted.
    CoTaskMemFree(list->pages.pElems);
    list->source->Release();
    delete list;
}

// The object must be non-null and come from Hold; ReleaseRef does the null check for its callers.
void DirectShowCapture::Release(void* object) { static_cast<IUnknown*>(object)->Release(); }

}  // namespace camperch
